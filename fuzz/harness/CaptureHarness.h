// The capture-file readers of the file-based virtual scanner over hostile
// files: the settings file ("settings.serialized", read into fresh
// settings), the command file (each record within the file, each command
// owning exactly its transfer length) and the image file with the
// descriptor a window of random fields gives it (the page whole, or out of
// memory; never a division by a zero line length, never a read past the
// file). The files live in a folder of the harness's own, which is the tmp
// root while an input runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace KezFuzz {

const char* runCaptureFiles(const std::uint8_t* data, std::size_t size);

}  // namespace KezFuzz
