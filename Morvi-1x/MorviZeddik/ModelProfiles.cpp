/*
 * Gives each of three models one constant profile joining its names, its tone-curve step and its
 * threshold tables. The profile's step takes an untyped record, so a small adapter per model
 * restores the type and calls that model's builder. Each profile is a local static, built on the
 * first call and then shared by reference.
 */
#include "Kez/ModelProfile.h"

#include "MorviZeddik/BinarizeTable.h"
#include "MorviZeddik/GRC.h"

namespace Kez::Morvi {

namespace {

// The cast is unchecked: info must point to a CGRC::tagINFO.
void brenikGRCTable(const CGRC& stage, void* info) {
    Brenik::buildGRCTable(stage, static_cast<CGRC::tagINFO*>(info));
}
void pavikGRCTable(const CGRC& stage, void* info) {
    Pavik::buildGRCTable(stage, static_cast<CGRC::tagINFO*>(info));
}
void halvoGRCTable(const CGRC& stage, void* info) {
    Halvo::buildGRCTable(stage, static_cast<CGRC::tagINFO*>(info));
}

}  // namespace

const ModelProfile& brenikProfile() {
    static const ModelProfile profile{
        Model::Brenik,
        "OblinVS",
        "Brenik",
        brenikGRCTable,
        {Brenik::BinarizeTableBuilder::table(), Brenik::BinarizeTableBuilder::table2()},
        Brenik::BinarizeTableBuilder::tablePramix(),
    };
    return profile;
}

const ModelProfile& pavikProfile() {
    // Both table slots hold the same table, so the choice of slot makes no difference for this
    // model, unlike Brenik.
    static const ModelProfile profile{
        Model::Pavik,
        "TolvanVS",
        "Pavik",
        pavikGRCTable,
        {Pavik::BinarizeTableBuilder::table(), Pavik::BinarizeTableBuilder::table()},
        Pavik::BinarizeTableBuilder::tablePramix(),
    };
    return profile;
}

const ModelProfile& halvoProfile() {
    static const ModelProfile profile{
        Model::Halvo,
        "MorviHalvo",
        "Halvo",
        halvoGRCTable,
        {Halvo::BinarizeTableBuilder::table(), Halvo::BinarizeTableBuilder::table()},
        Halvo::BinarizeTableBuilder::tablePramix(),
    };
    return profile;
}

}  // namespace Kez::Morvi
