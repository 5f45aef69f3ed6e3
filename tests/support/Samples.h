#pragma once

#include "model/FileRecord.h"
#include "model/FileScan.h"
#include "model/MoleReport.h"

namespace dornave::testing {

// Small records with every field set to a value that is not its default, so
// a field that is dropped or swapped on the way through a stored form shows.
FileIdentity sampleIdentity();
FileRecord sampleRecord();
FolderUsage sampleFolder();
FileScan sampleScan();
MoleEntry sampleMoleEntry();
MoleReport sampleMoleReport();
ScanSnapshot sampleSnapshot();

} // namespace dornave::testing
