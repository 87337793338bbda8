// parser.h - the sized status string parser as a plain function, for callers that have no
// CTucManagerEx (the C interface: constructing one would make the mutex).
#ifndef TUCMANAGER_STORE_PARSER_H
#define TUCMANAGER_STORE_PARSER_H

#include "TucDefs.h"

namespace tuc {

// What the sized CTucManagerEx::ParserTucString does and returns; `status` must not be null.
int ParseStatusSized(const char* status, char* message, int messageSize, ST_COUNT_INFOtag& info);

}  // namespace tuc

#endif  // TUCMANAGER_STORE_PARSER_H
