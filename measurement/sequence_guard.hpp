#pragma once

// Internal to the measurement library: what every sequence does on its way in
// and, however it ends, on its way out.

#include <exception>

#include "link/receiver.hpp"
#include "link/serial_library.hpp"
#include "measurement/measurement.hpp"
#include "platform/event_pump.hpp"
#include "platform/messages.hpp"

namespace measurement {

/// Greys Open Communication and Start Scan while a sequence runs, so no second
/// sequence can start inside its waits, and lets the waits run again. On the
/// way out (a return, a cut-short end or the overflow error) it gives both
/// buttons back their resting state: Open Communication enabled, Start Scan as
/// the last connection sequence or Close Communication left it.
///
/// A sequence that ended because the line went away ends like one cut short by
/// Close Communication (the port reset, Start Scan disabled until the next
/// connection sequence) and then tells the operator in one message box, unless
/// the program is closing.
class Measurement::SequenceGuard {
  public:
    explicit SequenceGuard(Measurement& owner) : m_owner(owner) {
        m_owner.m_running = true;
        m_owner.m_panel.setOpenEnabled(false);
        m_owner.m_panel.setStartScanEnabled(false);
        comlink::ClearWaitAbort();
    }
    ~SequenceGuard() {
        const bool lineLost = comlink::WaitAbortReason() == comlink::WaitAbort::LineLost &&
                              !platform::terminationRequested();
        if (lineLost) {
            m_owner.m_startScanAllowed = false;
            comlink::ComReset(comlink::PortIndex);
        }
        m_owner.m_running = false;
        m_owner.m_panel.setOpenEnabled(true);
        m_owner.m_panel.setStartScanEnabled(m_owner.m_startScanAllowed);
        // An error on its way out (the overflow) brings its own box.
        if (lineLost && std::uncaught_exceptions() == 0) {
            m_owner.show(Reason::LineLost, LineLostMessage(comlink::devicePath()));
        }
    }
    SequenceGuard(const SequenceGuard&) = delete;
    SequenceGuard& operator=(const SequenceGuard&) = delete;

  private:
    Measurement& m_owner;
};

}  // namespace measurement
