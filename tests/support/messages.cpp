#include "tests/support/messages.h"

#include "http/request_target.h"

namespace helpsite::support {

Request request(std::string method, std::string target) {
  Request made;
  made.method = std::move(method);
  made.segments = requestSegments(target);
  made.query = parseQuery(target);
  made.target = std::move(target);
  return made;
}

void RecordingSink::write(std::string_view written) {
  if (written.empty()) ++emptyWrites;
  writeStarts.push_back(written.data());
  bytes += written;
  log += written;
}

void RecordingSink::flush() { log += kFlush; }

// Written out here rather than taken from the program, so that a change to the program's
// script shows as a failure.
const std::string kKeepAliveScript =
    "<script>setInterval(function(){var x;if(window.XMLHttpRequest){x=new XMLHttpRequest();}"
    "else{x=new ActiveXObject(\"Microsoft.XMLHTTP\");}x.open(\"GET\",\"/_ping\",false);"
    "x.send();},60000)</script>";

std::string withScript(std::string page) {
  const std::size_t head = page.find("<head>");
  if (head == std::string::npos) return page + kKeepAliveScript;
  return page.insert(head + 6, kKeepAliveScript);
}

}  // namespace helpsite::support
