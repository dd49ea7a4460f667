// The document interface's queries: what an opened document offers, read from the tables its
// handle made when it opened. They touch no file and no lock.
#pragma once

#include <cstdint>

#include "kalvo/kalvo.h"

namespace kalvo::ffi {

kalvo_result get_clip_count(const kalvo_document* document, std::uint64_t* out_count);
kalvo_result get_clip_info(const kalvo_document* document, std::uint64_t index,
                           kalvo_clip_info* out_info);
kalvo_result get_clip_input_count(const kalvo_document* document, kalvo_clip_id clip,
                                  std::uint64_t* out_count);
kalvo_result get_clip_input_info(const kalvo_document* document, kalvo_clip_id clip,
                                 std::uint64_t index, kalvo_clip_input_info* out_info);
kalvo_result get_document_info(const kalvo_document* document,
                               kalvo_document_info* out_info);
kalvo_result get_document_author(const kalvo_document* document, std::uint64_t index,
                                 const char** out_text, std::uint64_t* out_length);

}  // namespace kalvo::ffi
