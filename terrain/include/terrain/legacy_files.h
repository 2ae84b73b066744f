// What the text files of relumin and segdrape hold, for every program and tool that
// writes or reads them: their names, the programs' grid limits, the marker of a grey
// level that is not a number and the layouts of their records.
#pragma once

#include <cstddef>
#include <cstdint>

namespace terrain {

// The files, in the working directory of a run.
inline constexpr const char kShadeParameterFile[] = "SHADE.para";
inline constexpr const char kDemFile[] = "DEM.asc";
inline constexpr const char kShadeFile[] = "MERVA.sh";
inline constexpr const char kSegmentFile[] = "MERVA.seg";
inline constexpr const char kDrapedFile[] = "segdrape.dat";

// relumin holds up to 3000 rows of 3000 real elevations, segdrape 2000 by 2000 integers.
inline constexpr int kReluminLimit = 3000;
inline constexpr int kSegdrapeLimit = 2000;

// The grey level relumin writes for a cell whose light sum is not a number: what a real
// that is not a number converts to.
inline constexpr int32_t kNotANumber = INT32_MIN;

// Free-format integers ("MERVA.sh", segdrape.dat's count): right-aligned in 12 columns,
// six to an 80-column line.
inline constexpr int kFreeIntegerColumns = 12;
inline constexpr int kLineColumns = 80;

// A field of a fixed-layout record: a real with its decimals, an integer, or blank
// columns between two fields.
struct RecordField {
  enum class Kind { real, integer, blank } kind;
  int width;         // columns of the field, or blank columns to skip
  int decimals = 0;  // real fields only
};

// A record of "segdrape.dat": x1, y1, z1, x2, y2, z2 of a draped segment.
inline constexpr RecordField kSegmentRecord[] = {
    {RecordField::Kind::real, 8, 2}, {RecordField::Kind::blank, 1},
    {RecordField::Kind::real, 8, 2}, {RecordField::Kind::blank, 1},
    {RecordField::Kind::integer, 5}, {RecordField::Kind::blank, 1},
    {RecordField::Kind::real, 8, 2}, {RecordField::Kind::blank, 1},
    {RecordField::Kind::real, 8, 2}, {RecordField::Kind::blank, 1},
    {RecordField::Kind::integer, 5},
};
inline constexpr size_t kSegmentRecordFields = sizeof kSegmentRecord / sizeof kSegmentRecord[0];

// The columns of a layout's record.
constexpr int record_width(const RecordField* fields, size_t count) {
  int width = 0;
  for (size_t k = 0; k < count; ++k) width += fields[k].width;
  return width;
}
inline constexpr int kSegmentRecordWidth = record_width(kSegmentRecord, kSegmentRecordFields);
static_assert(kSegmentRecordWidth == 47);

}  // namespace terrain
