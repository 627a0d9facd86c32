#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

/// The two 32-bit millisecond tick counts the link reads: the system tick count
/// behind the delay and the serial library's clock behind the reply wait. Both
/// wrap modulo 2^32; only differences are ever used.
class Clock {
  public:
    virtual ~Clock() = default;
    /// Tick count of the delay (the system's millisecond tick).
    virtual std::uint32_t tickCount() = 0;
    /// Clock of the reply wait (the serial library's millisecond clock).
    virtual std::uint32_t sysTime() = 0;
};

/// Monotonic clock of the machine, truncated to 32 bits. Each reading can be
/// shifted by an offset so that a run can start near the 32-bit wrap.
class SteadyClock final : public Clock {
  public:
    explicit SteadyClock(std::uint32_t tickOffset = 0, std::uint32_t sysOffset = 0);
    std::uint32_t tickCount() override;
    std::uint32_t sysTime() override;

  private:
    std::uint32_t m_tickOffset;
    std::uint32_t m_sysOffset;
};

/// A clock that moves only when told to. Both readings start wherever the test
/// puts them and advance together.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::uint32_t tick = 0, std::uint32_t sys = 0) : m_tick(tick), m_sys(sys) {}
    std::uint32_t tickCount() override { return m_tick; }
    std::uint32_t sysTime() override { return m_sys; }
    /// Moves both readings forward by ms, wrapping modulo 2^32.
    void advance(std::uint32_t ms) {
        m_tick += ms;
        m_sys += ms;
    }
    void setTick(std::uint32_t tick) { m_tick = tick; }
    void setSys(std::uint32_t sys) { m_sys = sys; }

  private:
    std::uint32_t m_tick;
    std::uint32_t m_sys;
};

/// The moment the steady readings started from: the machine's monotonic
/// clock reads a whole number of milliseconds more whenever they change.
std::chrono::steady_clock::time_point steadyOrigin();

/// The clock in use; a SteadyClock unless a test installed another.
Clock& clock();
/// Installs a clock (not owned) or, with nullptr, goes back to the steady clock.
void setClock(Clock* clock);

}  // namespace platform
