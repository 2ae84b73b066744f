/*
 * Turns one fixed-layout record into text, each field written at a moving pointer into a caller's
 * buffer that must hold layout_record_size bytes.
 */
#include "textio/record_layout.h"

#include <cstring>

#include "textio/fields.h"

namespace textio {

size_t layout_record_size(const Layout& layout) noexcept {
  // Starts at 2 for the closing carriage return and line feed: widths 10, 1 and 5 give 18.
  size_t size = 2;
  for (size_t f = 0; f < layout.count; ++f) size += static_cast<size_t>(layout.fields[f].width);
  return size;
}

void format_layout_record(const Layout& layout, const PlainReal* reals, const int32_t* integers,
                          char* out) noexcept {
  // Copies: the layout is not looked up again after every byte written.
  const LayoutField* const fields = layout.fields;
  const size_t count = layout.count;
  for (size_t f = 0; f < count; ++f) {
    const LayoutField field = fields[f];
    switch (field.kind) {
      case LayoutField::Kind::real:
        // The ready-made text fits only when its decimals match the field's; at width 10, two
        // blanks precede its 8 bytes.
        if (reals->shown != 0 && reals->token.fraction_digits == field.decimals &&
            field.width >= 8 && field.width <= kMaxFieldWidth) {
          if (field.width > 8) memset(out, ' ', static_cast<size_t>(field.width - 8));
          memcpy(out + field.width - 8, &reals->shown, 8);
        } else {
          format_token_field(reals->token, reals->value, field.width, field.decimals, out);
        }
        ++reals;
        break;
      case LayoutField::Kind::integer:
        if (!format_short_integer_field(*integers, field.width, out)) {
          format_integer_field(*integers, field.width, out);
        }
        // Each array advances only on its own kind of field, so blanks consume no value.
        ++integers;
        break;
      case LayoutField::Kind::blank:
        if (field.width == 1) {
          *out = ' ';  // the usual separator, without a call
        } else {
          memset(out, ' ', static_cast<size_t>(field.width));
        }
        break;
    }
    out += field.width;
  }
  // No terminating null follows these two bytes.
  out[0] = '\r';
  out[1] = '\n';
}

}  // namespace textio
