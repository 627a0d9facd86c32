#pragma once

// Internal to the measurement library: what every sequence does on its way in
// and, however it ends, on its way out.

#include "link/receiver.hpp"
#include "measurement/measurement.hpp"

namespace measurement {

/// Greys Open Communication and Start Scan while a sequence runs, so no second
/// sequence can start inside its waits, and lets the waits run again. On the
/// way out (a return, a cut-short end or the overflow error) it gives both
/// buttons back the state the state table says: Open Communication enabled,
/// Start Scan as the last connection sequence or Close Communication left it.
class Measurement::SequenceGuard {
  public:
    explicit SequenceGuard(Measurement& owner) : m_owner(owner) {
        m_owner.m_running = true;
        m_owner.m_panel.setOpenEnabled(false);
        m_owner.m_panel.setStartScanEnabled(false);
        comlink::ClearWaitAbort();
    }
    ~SequenceGuard() {
        m_owner.m_running = false;
        m_owner.m_panel.setOpenEnabled(true);
        m_owner.m_panel.setStartScanEnabled(m_owner.m_startScanAllowed);
    }
    SequenceGuard(const SequenceGuard&) = delete;
    SequenceGuard& operator=(const SequenceGuard&) = delete;

  private:
    Measurement& m_owner;
};

}  // namespace measurement
