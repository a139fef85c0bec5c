// The engine's state seen as the fields of one message: views, valid while the engine's
// fields stay unchanged.
#pragma once

#include "component/mail_engine.h"
#include "compose/message_fields.h"

namespace letterdove {

compose::MessageFields MessageFieldsOf(const CMailEngine& engine);

}  // namespace letterdove
