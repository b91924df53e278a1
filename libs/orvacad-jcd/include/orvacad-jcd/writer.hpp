// Writes a JcdDocument back to JCD bytes.
//
// Nothing is normalised: markers, terminators, group end bytes, a Surface's groups_end, stored
// counts (pair_count, segment_count), spare words and every point word are written exactly as
// held; counts that follow from lists (points, polygon sizes, name length) are written as the
// list's length. For every document the reader accepted, the output equals the input byte for
// byte. The writer checks nothing: an object that breaks the format's rules (see model.hpp)
// gives bytes that the reader refuses or reads differently. The output size is computed first and
// the buffer grows once; groups are written with an explicit stack.
#pragma once

#include "orvacad-jcd/model.hpp"

namespace ov::jcd {

// The signature, then '#' for the bare form, or each entry's marker and encoding followed by the
// terminator. Cannot fail.
Bytes write_jcd_document(const JcdDocument& document);

// Appends one encoded object (type id first; group members each led by ':').
void encode_jcd_object(const JcdObject& object, Bytes& out);

// How many bytes encode_jcd_object appends for `object` (so a caller can reserve its buffer once).
std::size_t encoded_jcd_object_size(const JcdObject& object);

}  // namespace ov::jcd
