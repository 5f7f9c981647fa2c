/*
 * Writes one log line for the session under a fixed target, without using the application it is
 * given.
 */
#include "meeting_notice/meeting_notice.h"

#include "util/log.h"

namespace vellumio::meeting_notice {

void post_consent_notice(app::App&, std::string session_id) {
  log::info(log::Target{"vellumio_app_lib::meeting_notice"}, "[notice] not posted for {}: {}",
            session_id, kNotSupported);
}

}  // namespace vellumio::meeting_notice
