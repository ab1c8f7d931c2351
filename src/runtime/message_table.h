// The rows of the message table, in no particular order.
#pragma once

#include "runtime/messages.h"

extern const MessageRow kMessageRows[];
extern const int kMessageRowCount;
