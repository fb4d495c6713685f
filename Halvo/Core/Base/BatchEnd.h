// How the batch under way ends, and where its current image stands.
//
// A batch ends in one of a few ways, and which one decides what the next
// image triplet answers: MSG_ENDXFER goes on to the next image, or ends the
// batch (Count 0), or, after a failed transfer, ends it as MSG_RESET does;
// after a refused image information the batch is over already and the
// application's MSG_ENDXFER or MSG_RESET only hears Count 0; and a feeder
// fault whose alert nobody could answer keeps the batch transfer-ready until
// an image triplet fails with its condition. The scan, the alerts, the
// transfers and the pending-transfer triplets each meet one of these, in
// several files; they all record it here and ask it here, so the way the
// batch ends is one value rather than flags that must agree.
//
// The image's own stage (a transfer pending, its information told or
// refused) lives alongside, because the same triplets move it and read it
// together with the way the batch ends.
//
// A change of way keeps the stronger one: once a transfer failed or a
// refused image information ended the batch, a later "the batch ends" or
// "the scan goes on" leaves that as it is, since it is what the next
// MSG_ENDXFER must answer. MSG_RESET ends a failed image's batch; the Count 0
// owed, a new transfer-ready request and MSG_ENABLEDS start afresh. All of it
// runs on the thread that runs the source (Halvo/Process/SourceProcess.h).
#pragma once

#include <cstdint>

#include "Halvo/Core/Base/Twain.h"

class BatchEnd {
public:
    // How the batch ends, as the next MSG_ENDXFER sees it.
    enum class Way : std::uint8_t {
        kGoesOn,            // a page is under way: MSG_ENDXFER looks for the next image
        kEnds,              // MSG_ENDXFER ends the batch
        kImageFailed,       // the image's transfer failed or was cancelled, or its
                            // information told a fault: MSG_ENDXFER reads nothing
                            // more and ends the batch as MSG_RESET does
        kEndedAtImageInfo,  // a refused image information ended the batch while the
                            // application holds itself in transfer-ready: its
                            // MSG_ENDXFER or MSG_RESET answers Count 0
    };
    // Where the current image stands, as the image triplets see it.
    enum class Image : std::uint8_t {
        kNone,          // no transfer pending, no information told
        kPending,       // a transfer pending, its information not yet told
        kTold,          // a transfer pending, its information told
        kDone,          // its information told, no transfer pending any more
        kRefused,       // its information refused, no transfer pending
        kRefusedPending,  // its information refused, the transfer still pending
    };

    Way way() const { return mWay; }
    Image image() const { return mImage; }

    // --- how the batch ends -------------------------------------------------------

    // MSG_ENDXFER ends the batch (unless it must answer a failed image or a
    // refused information first).
    bool Ends() const { return mWay != Way::kGoesOn; }
    bool ImageFailed() const { return mWay == Way::kImageFailed; }
    bool EndedAtImageInfo() const { return mWay == Way::kEndedAtImageInfo; }

    // The batch ends at the next MSG_ENDXFER: a scan failed or was cancelled,
    // an alert was answered with stop, the next sheet will not come.
    void End();
    // A page is prepared: the batch goes on, unless it already ended otherwise.
    void GoOn();
    // A transfer-ready request starts a batch: it ends unless a page is
    // prepared. A failed image stays failed until MSG_ENDXFER or MSG_RESET.
    void StartRequest();
    // The current image failed (its transfer, or its information with a
    // fault): the kept fault's condition is given to tell, and forgotten;
    // TWCC_SUCCESS when none was kept.
    TW_INT16 Fail();
    // A refused image information ended the batch (state enabled again).
    void EndAtImageInfo();
    // The Count 0 owed after a refused image information was answered, or
    // MSG_DISABLEDS came instead.
    void AnsweredEndAtImageInfo();
    // MSG_RESET ended the batch: no failure and no kept fault are left.
    void Reset();
    // MSG_ENABLEDS: a batch's fault is told in that batch or not at all.
    void Forget();

    // --- a feeder fault nobody answered --------------------------------------------

    // The fault's condition (TWCC_PAPERJAM, TWCC_PAPERDOUBLEFEED,
    // TWCC_INTERLOCK) until an image triplet fails with it; TWCC_SUCCESS when
    // there is none.
    TW_INT16 UntoldFault() const { return mUntoldFault; }
    void KeepFault(TW_INT16 condition) { mUntoldFault = condition; }
    // The condition to tell, forgotten once given; TWCC_SUCCESS when none.
    TW_INT16 TakeFault();

    // --- the current image ---------------------------------------------------------

    // A transfer is pending (state 6 with an image to come).
    bool Pending() const {
        return mImage == Image::kPending || mImage == Image::kTold || mImage == Image::kRefusedPending;
    }
    // Its information was told: its rows may be transferred.
    bool InfoTold() const { return mImage == Image::kTold || mImage == Image::kDone; }
    // Its information was refused (the hosts that ask again are refused
    // until the next transfer-ready).
    bool InfoRefused() const { return mImage == Image::kRefused || mImage == Image::kRefusedPending; }

    // A transfer-ready image, its information not told.
    void Ready() { mImage = Image::kPending; }
    // Nothing pending and nothing told.
    void Clear() { mImage = Image::kNone; }
    // Nothing pending any more; what was told or refused stays.
    void NothingPending();
    // Its information told: the failure of an earlier try is over.
    void Told();
    // Its information refused.
    void Refused() { mImage = Pending() ? Image::kRefusedPending : Image::kRefused; }

private:
    Way mWay = Way::kGoesOn;
    Image mImage = Image::kNone;
    TW_INT16 mUntoldFault = TWCC_SUCCESS;
};
