// The first stage of the image-processing job of captured files (the
// file-based virtual scanner, Core/SerialJobs.h): it reads one captured
// page from two files and pushes it as the scan stage would have, so the
// later stages run unchanged:
//   MSG_START_BATCH, MSG_START_PAGE(2), MSG_START_IMAGE(2), MSG_IMAGE with
//   the whole image as its one band, MSG_END_IMAGE, MSG_START_INFO, one
//   MSG_INFO per record (no MSG_END_INFO), MSG_END_PAGE, MSG_END_BATCH.
// A file that cannot be opened or an image that cannot be built ends the
// page with out-of-memory sense (MSG_ERROR) before MSG_END_BATCH.
//
// The files, in the tmp root, are named by the index's low 16 bits taken
// as a signed number: "%d_img.fim" and "%d_cmd.fim" (index 65541 reads
// "5_img.fim", 65535 "-1_img.fim"). They sit in a folder anyone may write,
// so they are opened only as regular files of this user or root, never
// through a link (Kez::KezPaths::openForReading), and only read.
//
// The image file is nothing but the image's bytes. Its descriptor is the
// model's (makeinfo, from the restored scanner-side settings), with the
// file's size as tImageSize and the height from it: size / lSync for
// pixel order, size / (lSpp x lSync) for planes; a JPEG stream (order 3)
// is taken whole, height and line length -1; any other order takes the
// window's length. A descriptor with no line length (a window of width 0)
// is refused before dividing; a size that is not a whole number of lines
// fails as the image container refuses it ("pimg->createImg() error").
//
// The command file is a sequence of records, each a 10-byte command block;
// READ (28h) and SEND (2Ah) are followed by their data, as many bytes as
// the block's transfer length (bytes 6-8, big-endian); 00h, or the end of
// the file, ends it; any other code is a 10-byte record without data. A
// block cut short, or a data record longer than what remains of the file,
// ends the reading there, as the end of the file would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Core/ScanSequence.h"

class CStreamCmd;

class CFileScanSequence : public IScanSequence {
public:
    CFileScanSequence(CKezMsgQueue& out, CKezDriver* parent, CSequenceCtrl* ctrl, long index)
        : IScanSequence(out, parent, ctrl), m_index(index) {}

    void proc() override;
    // Fills `img` from the image file: false when it cannot.
    bool from_file(Kez::Morvi::CImg* img);
    // Appends one command per data record of the command file: false when
    // the file cannot be opened.
    bool from_file(std::vector<std::unique_ptr<CStreamCmd>>& commands);

    // The two files of an index, in the tmp root.
    static std::string image_path(long index);
    static std::string command_path(long index);

private:
    long m_index;
};
