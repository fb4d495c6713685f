/*
 * Keeps three values in step: the way the batch ends, the image's stage and one kept fault. Most
 * changes of way test the present way first, so a late call cannot undo a stronger ending; only
 * Fail and EndAtImageInfo set it unconditionally.
 */
#include "Halvo/Core/Base/BatchEnd.h"

void BatchEnd::End() {
    if (mWay == Way::kGoesOn) mWay = Way::kEnds;
}

void BatchEnd::GoOn() {
    if (mWay == Way::kEnds) mWay = Way::kGoesOn;
}

// Overrides a Count 0 still owed too, so a following GoOn can take effect.
void BatchEnd::StartRequest() {
    if (mWay != Way::kImageFailed) mWay = Way::kEnds;
}

TW_INT16 BatchEnd::Fail() {
    mWay = Way::kImageFailed;
    return TakeFault();
}

void BatchEnd::EndAtImageInfo() { mWay = Way::kEndedAtImageInfo; }

void BatchEnd::AnsweredEndAtImageInfo() {
    if (mWay == Way::kEndedAtImageInfo) mWay = Way::kEnds;
}

void BatchEnd::Reset() {
    mUntoldFault = TWCC_SUCCESS;
    if (mWay == Way::kImageFailed) mWay = Way::kEnds;
}

void BatchEnd::Forget() {
    mUntoldFault = TWCC_SUCCESS;
    if (mWay == Way::kImageFailed || mWay == Way::kEndedAtImageInfo) mWay = Way::kEnds;
}

TW_INT16 BatchEnd::TakeFault() {
    const TW_INT16 condition = mUntoldFault;
    mUntoldFault = TWCC_SUCCESS;
    return condition;
}

void BatchEnd::NothingPending() {
    switch (mImage) {
        case Image::kPending: mImage = Image::kNone; break;
        case Image::kTold: mImage = Image::kDone; break;
        case Image::kRefusedPending: mImage = Image::kRefused; break;
        default: break;
    }
}

void BatchEnd::Told() {
    // Pending must be asked before the stage changes: kRefusedPending becomes kTold, kRefused
    // becomes kDone.
    mImage = Pending() ? Image::kTold : Image::kDone;
    // An image whose information is told again is no longer a failed one;
    // the batch still ends after it.
    if (mWay == Way::kImageFailed) mWay = Way::kEnds;
}
