// What a raster's stored values mean, for every door (merva's subcommands, the Python
// module): which cells are voids and what elevation, in single precision, every other
// cell has. A door hands the stored values as they are (and a mask where its voids come
// from something else than the no-data value: a mask band, an alpha band, a numpy mask)
// and gets the elevations the core shades and drapes; none compares with the no-data
// value itself.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "terrain/numbers.h"

namespace terrain {

// The type a raster stores its values in, which decides how the no-data value compares.
enum class StoredType { kByte, kInt8, kUInt16, kInt16, kUInt32, kInt32, kUInt64, kInt64,
                        kFloat32, kFloat64 };

// Whether a band of `type` can hold `nodata` at all. GDAL takes a no-data value that an
// integer type cannot hold (out of range, or not whole) as no no-data value: every cell
// holds data. A real type holds any.
inline bool nodata_holds(StoredType type, double nodata) {
  double low = 0, high = 0;
  switch (type) {
    case StoredType::kFloat32:
    case StoredType::kFloat64: return true;
    case StoredType::kByte: high = 255; break;
    case StoredType::kInt8: low = -128, high = 127; break;
    case StoredType::kUInt16: high = 65535; break;
    case StoredType::kInt16: low = -32768, high = 32767; break;
    case StoredType::kUInt32: high = 4294967295.0; break;
    case StoredType::kInt32: low = -2147483648.0, high = 2147483647.0; break;
    case StoredType::kUInt64: high = 18446744073709551615.0; break;
    case StoredType::kInt64: low = -9223372036854775808.0, high = 9223372036854775807.0; break;
  }
  return nodata >= low && nodata <= high && std::trunc(nodata) == nodata;
}

// GDAL's test of two reals for its no-data mask (ARE_REAL_EQUAL in gdal_priv.h): equal,
// or apart by less than two single-precision epsilons of their sum, in the type `T` the
// band stores. The tolerance is single precision's even for a Float64 band: GDAL wrote
// it once for both, and a no-data mask is what every GDAL tool (gdaldem, gdalwarp) takes
// for voids, so a door that compared exactly would shade cells the command leaves void
// (a Float32 cell of -9998.999 under no-data -9999; a Float64 cell of float32(0.1) under
// no-data 0.1).
template <class T>
constexpr bool gdal_real_equal(T a, T b) {
  const T difference = a > b ? a - b : b - a;
  const T sum = a + b < 0 ? -(a + b) : a + b;
  return a == b || difference < static_cast<T>(std::numeric_limits<float>::epsilon()) * sum * 2;
}

// Whether a stored value is the no-data value as GDAL's no-data mask of a band of `type`
// decides it: a NaN no-data value matches every NaN; reals compare in the band's own
// precision by gdal_real_equal; integers exactly. `nodata` must be one the type holds.
inline bool equals_nodata(double stored, double nodata, StoredType type) {
  if (std::isnan(nodata)) return std::isnan(stored);
  if (type == StoredType::kFloat32) {
    return gdal_real_equal(static_cast<float>(stored), static_cast<float>(nodata));
  }
  if (type == StoredType::kFloat64) return gdal_real_equal(stored, nodata);
  return stored == nodata;
}

// How stored values become elevations: voids where the value is the no-data value, the
// mask marks the cell, or the elevation (value x scale + offset, in double precision) is
// not finite (a NaN or an infinity measures no ground); every other cell's elevation
// times z. In single precision, as the core shades, an elevation beyond its range
// rounds to an infinity and is a void like one; in double precision (draping, relumin's
// files) it is an elevation, which a door may refuse. With `fill`, voids are terrain of
// that elevation (times z, too).
struct ValueRule {
  StoredType type = StoredType::kFloat32;
  std::optional<double> nodata;  // as stored; only a value the type holds
  double scale = 1.0, offset = 0.0;
  double z = 1.0;
  std::optional<double> fill;

  bool identity() const { return scale == 1.0 && offset == 0.0; }
  // Whether the values are the elevations as they are, voids only where not finite.
  bool plain() const { return identity() && z == 1.0 && !nodata; }
  // The elevation of a stored value in the band's units.
  double elevation(double stored) const { return identity() ? stored : stored * scale + offset; }
  // Whether a cell is a void in double precision: `masked` when the door's mask marks it.
  bool is_void(double stored, bool masked) const {
    if (masked || (nodata && equals_nodata(stored, *nodata, type))) return true;
    return !finite_value(elevation(stored));
  }
  // Whether a cell is a void in single precision.
  bool is_single_void(double stored, bool masked) const {
    return is_void(stored, masked) || !finite_value(static_cast<float>(elevation(stored)));
  }
  // The elevation of a cell in double precision, or NaN for a void (fill and z aside).
  double elevation_or_void(double stored, bool masked) const {
    return is_void(stored, masked) ? std::numeric_limits<double>::quiet_NaN() : elevation(stored);
  }
};

// The rule for a band of `type` with these figures: a no-data value the type cannot hold
// is none.
inline ValueRule value_rule(StoredType type, std::optional<double> nodata, double scale = 1.0,
                            double offset = 0.0) {
  ValueRule rule;
  rule.type = type;
  if (nodata && nodata_holds(type, *nodata)) rule.nodata = nodata;
  rule.scale = scale, rule.offset = offset;
  return rule;
}

// The elevations of `count` stored values into out[0 .. count - 1], in single precision
// by `rule`; `mask` (null: none) non-zero where a cell holds data. `out` may be `stored`
// itself when T is float. Returns the number of voids. With a fill, voids get its
// elevation and `valid` is left alone; otherwise, when there is a void, `valid` holds
// `count` flags, 1 for data and 0 for a void (whose out[k] is not finite). With no void,
// a plain rule (no no-data value, mask, scale, offset or z: most rasters) leaves `valid`
// alone: one pass that writes no flags, and no memory for them.
template <class T>
size_t to_elevations(const ValueRule& rule, const T* stored, const uint8_t* mask, size_t count,
                     float* out, std::vector<uint8_t>& valid) {
  const bool plain = rule.plain() && mask == nullptr;
  size_t voids = 0;
  if (plain) {
    for (size_t k = 0; k < count; ++k) {
      const float v = static_cast<float>(stored[k]);
      out[k] = v;
      voids += !finite_value(v);
    }
    if (voids == 0) return 0;
    if (rule.fill) {
      const float fill = static_cast<float>(*rule.fill);
      for (size_t k = 0; k < count; ++k) out[k] = finite_value(out[k]) ? out[k] : fill;
    } else {
      valid.resize(count);
      for (size_t k = 0; k < count; ++k) valid[k] = finite_value(out[k]);
    }
    return voids;
  }
  // The flags as the values are read: `out` may overwrite them, and z may carry an
  // elevation beyond single precision, whose cell is terrain with an undefined normal.
  if (!rule.fill) valid.resize(count);
  const double none = rule.fill.value_or(std::numeric_limits<double>::quiet_NaN());
  for (size_t k = 0; k < count; ++k) {
    const double s = static_cast<double>(stored[k]);
    const bool is_void = rule.is_single_void(s, mask != nullptr && mask[k] == 0);
    voids += is_void;
    if (!rule.fill) valid[k] = !is_void;
    const double e = is_void ? none : rule.elevation(s);
    out[k] = static_cast<float>(rule.z == 1.0 ? e : e * rule.z);
  }
  return voids;
}

}  // namespace terrain
