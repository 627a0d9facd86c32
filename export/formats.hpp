#pragma once

// Every file format of ours in one include: spectrum CSV, JCAMP-DX and series
// CSV, what their readers give back, and the time and text they share.

#include "export/jcamp.hpp"
#include "export/load_result.hpp"
#include "export/saved_spectrum.hpp"
#include "export/series_csv.hpp"
#include "export/spectrum_csv.hpp"
#include "spectrum/text_codec.hpp"

namespace exporting {

using spectrum::codec::IsoTime;
using spectrum::codec::ParseIsoTime;

}  // namespace exporting
