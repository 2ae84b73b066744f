// Fixed-layout records: the fields of a layout, and a whole record of one formatted at
// once from reals read by plain_reals, for a program that writes many records without a
// statement each (RecordBatch). A layout statement (writer.h) formats the same fields one
// item at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "terrain/legacy_files.h"
#include "textio/plain_reals.h"

namespace textio {

// A field of a fixed layout: a real with its decimals, an integer, or blank columns.
using LayoutField = terrain::RecordField;

struct Layout {
  const LayoutField* fields;
  size_t count;
};

// x1, y1, z1, x2, y2, z2 of a draped segment: 47 columns.
inline constexpr Layout SegmentLayout{terrain::kSegmentRecord, terrain::kSegmentRecordFields};

// The columns of one record of `layout`, its carriage return and line feed included.
size_t layout_record_size(const Layout& layout) noexcept;

// One record of `layout` at `out`, exactly as a statement writes it: the real fields
// take reals[0], reals[1], ... in their order and the integer fields integers[0], ...
void format_layout_record(const Layout& layout, const PlainReal* reals, const int32_t* integers,
                          char* out) noexcept;

}  // namespace textio
