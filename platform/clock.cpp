#include "platform/clock.hpp"

namespace platform {

namespace {

// Milliseconds on the monotonic clock, truncated to 32 bits so that the
// readings wrap exactly as a 32-bit tick count does.
std::uint32_t monotonicMs() {
    const auto elapsed = std::chrono::steady_clock::now() - steadyOrigin();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

Clock* g_installed = nullptr;

}  // namespace

std::chrono::steady_clock::time_point steadyOrigin() {
    static const auto origin = std::chrono::steady_clock::now();
    return origin;
}

SteadyClock::SteadyClock(std::uint32_t tickOffset, std::uint32_t sysOffset)
    : m_tickOffset(tickOffset), m_sysOffset(sysOffset) {}

std::uint32_t SteadyClock::tickCount() {
    return monotonicMs() + m_tickOffset;
}

std::uint32_t SteadyClock::sysTime() {
    return monotonicMs() + m_sysOffset;
}

Clock& clock() {
    static SteadyClock steady;
    return g_installed ? *g_installed : steady;
}

void setClock(Clock* c) {
    g_installed = c;
}

}  // namespace platform
