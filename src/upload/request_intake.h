// Binding to the page and reading the request: OnStartPage takes the five page objects and,
// for a POST with a body, reads the body through a spool file into the upload store and
// parses it; OnEndPage frees the upload and lets go of the page objects.
#pragma once

#include <cstdint>
#include <string>

#include "letterdove/letterdove.h"
#include "upload/form_upload.h"

namespace letterdove::upload {

// What OnStartPage answers and why the intake did not parse a body, in one line ("upload: the
// request is larger than MaxRequestBytes (64 MiB)"); empty when it did.
struct PageBinding {
  int32_t status = 0;
  std::string problem;
};

// The status of OnStartPage: status::kOk whatever the intake found (a request whose reads fail
// or throw included), status::kPointer for a null context, or the failing status of the
// context's getter (the objects taken before it are released again).
PageBinding BindPage(PageObjects& pages, CFormUpload& upload, ScriptingContext* context);

// OnEndPage: releases the upload and the page objects. Always status::kOk.
int32_t ReleasePage(PageObjects& pages, CFormUpload& upload);

}  // namespace letterdove::upload
