// Reads a small form from an in-memory request and prints what the component answers.
#include <iostream>
#include <string>

#include "letterdove/letterdove.h"
#include "letterdove/memory_context.h"

int main() {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"greeting\"\r\n\r\nhello\r\n--b--\r\n";
  letterdove::MemoryContext context(
      {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", "multipart/form-data; boundary=b"}}, body);
  letterdove::CLetterdove mail;
  const int32_t started = mail.OnStartPage(&context);
  mail.put_Priority(1);
  std::cout << "started " << started << " greeting " << mail.GetValue("greeting") << " priority "
            << mail.get_Priority() << "\n";
  mail.OnEndPage();
  return 0;
}
