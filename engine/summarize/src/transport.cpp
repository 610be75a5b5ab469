#include "klovi/summarize/transport.h"

#include <algorithm>

namespace klovi::summarize {

std::expected<HTTPReply, TransportError> Transport::data(const HTTPRequest& request,
                                                         double timeout) const {
  HTTPRequest copy = request;
  copy.timeoutInterval = std::min(timeout, request.timeoutInterval);
  return data(copy);
}

}  // namespace klovi::summarize
