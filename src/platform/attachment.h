// A file queued to go with the next mail. The upload store queues and removes them, the
// composer writes them into the message, the session deletes them once sent: the one type all
// three share lies here, below each of them.
#pragma once

#include <string>

namespace letterdove::platform {

struct Attachment {
  std::string path;       // the file on disk
  std::string name;       // the name the mail shows
  std::string extension;  // the text after the name's last "." (the whole name without one)
  std::string media_type = {};  // the type its bytes were found to be (a type policy); empty: by
                                // the extension
};

}  // namespace letterdove::platform
