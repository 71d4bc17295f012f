/*
 * Answers every modem operation at once with failure, zero or nothing, so that code working
 * through ModemData runs the same way without a modem.
 */
#include "utility/core/modem_null.h"

#include "utility/core/support.h"

// Rescan looks for a real modem only while the current object has this type.
ModemDataNull::ModemDataNull() : ModemData(ModemTypeNone) {}

ModemDataNull::~ModemDataNull() { TraceInOut trace("ModemDataNull::~ModemDataNull", 1); }

bool ModemDataNull::GetDataModem() { return false; }
bool ModemDataNull::TestConnection() { return false; }
bool ModemDataNull::TestModem() { return false; }
bool ModemDataNull::TestLine() { return false; }
void ModemDataNull::TestF4Segment(int) {}
void ModemDataNull::TestF5Segment(int) {}
int ModemDataNull::TestF4EndToEnd(int&) { return 0; }
int ModemDataNull::TestF5EndToEnd(int&) { return 0; }
bool ModemDataNull::Configure(ADSLstd, int, int, EncapsulationType, AutoConfig) { return false; }
void ModemDataNull::GetNextDataSuperframe() {}
// False means the pass is unfinished, so a loop waiting for true would not end on this object.
bool ModemDataNull::GetNextDataTraining() { return false; }
bool ModemDataNull::GetNextDataBins() { return false; }
void ModemDataNull::GetDataStatus() {}
void ModemDataNull::Retrain_() {}
void ModemDataNull::TestSpectrumStart(SpectrumTestParams) {}
void ModemDataNull::TestSpectrumStop() {}
void ModemDataNull::TestQuietModeOn_() {}
void ModemDataNull::TestQuietModeOff_() {}
