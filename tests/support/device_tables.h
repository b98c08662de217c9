// Test devices for the bus: a partial table completed with slots that answer
// as an empty port does (reads 0, never ready, no interrupt), since the bus
// takes only whole tables.
#pragma once

#include "psx_io.h"

PsxGpuDevice complete_device(PsxGpuDevice dev);
PsxMdecDevice complete_device(PsxMdecDevice dev);
PsxCdromDevice complete_device(PsxCdromDevice dev);
PsxSpuDevice complete_device(PsxSpuDevice dev);
PsxSioDevice complete_device(PsxSioDevice dev);
