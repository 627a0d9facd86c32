#pragma once

// An instrument for the window tests: it answers every request the sequences
// send over the scripted device, the way the real one lays out its replies.

#include <QList>
#include <QPointF>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "protocol/protocol.hpp"
#include "tests/support/scripted_device.hpp"

namespace uitest {

class ScriptedInstrument {
  public:
    explicit ScriptedInstrument(testsupport::ScriptedDevice& device);

    std::string serial = "SN4711-42";
    protocol::WavelengthCoefficients coefficients{350.0f, 0.25f, 0.0f, 0.0f, 0.0f};
    bool silent = false;                 ///< answers nothing
    bool silentToConfiguration = false;  ///< answers no Get_Configuration
    /// Pixels at full scale (65535) in every spectrum.
    std::set<int> saturatedPixels;
    /// Spectrum k (0-based) comes as a message of a spectrum's size that is no spectrum.
    int notASpectrumAt = -1;

    /// Counts of spectrum k (0-based) of a series: distinct per spectrum.
    static std::array<std::uint16_t, protocol::PixelCount> counts(int k);
    /// The points of spectrum k as counts over wavelength, worked out here
    /// from the calibration polynomial and the counts sent: pixel i at the
    /// wavelength of i, with its count.
    QList<QPointF> points(int k) const;
    /// Timestamp of spectrum k.
    static std::uint32_t timestamp(int k) { return 5000u + static_cast<std::uint32_t>(k); }

    int spectraSent() const { return m_next; }
    /// Codes of the requests received, in order.
    std::vector<std::uint8_t> requests;

  private:
    void onFrame(const testsupport::Bytes& frame);
    void send(const std::vector<std::uint8_t>& reply);
    void sendSpectrum();

    testsupport::ScriptedDevice& m_device;
    int m_series = 0;
    int m_next = 0;
};

}  // namespace uitest
