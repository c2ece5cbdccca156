// TVMHostBase: the host services every front end shares, so that each one overrides only
// what is its own (message boxes, debug text, key state, how it sleeps): the local time and
// sleeping of the console host, and debug records sent to vuvuve-debugview when it runs.
#pragma once

#include "Host/Common/VMDebugSocket.h"
#include "Host/VMHost.h"

class TVMHostBase : public TVMConsoleHost {
 public:
  intptr_t sendDebugRecord(const uint8_t* record, size_t size) override {
    return vmSendDebugRecord(record, size);
  }
};
