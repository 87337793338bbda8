// text_out.h - how the library hands a text of its own to a host's sized buffer.
#ifndef TUCMANAGER_COMMON_TEXT_OUT_H
#define TUCMANAGER_COMMON_TEXT_OUT_H

namespace tuc {

// Copies `text` and its terminator into `out` when all of it fits `size` bytes, and returns its
// length. Otherwise returns 0 and leaves an empty text where there is room for one: a path cut
// short would name some other file. A null or empty `text` is a failure too.
int CopyWholeText(const char* text, char* out, int size);

}  // namespace tuc

#endif  // TUCMANAGER_COMMON_TEXT_OUT_H
