#include "share/published_objects.h"

#include "sync/s3_client/s3_client.h"

namespace vellumio::share {

std::unexpected<Error> PublishedObjects::withdraw(Error error) {
  for (const std::string& key : keys_) {
    if (auto gone = client_.delete_object(key); !gone)
      log::warn(target_, "[share] could not withdraw '{}' after a failed share: {}", key,
                gone.error().full_message());
    else
      log::info(target_, "[share] withdrew '{}' after a failed share", key);
  }
  keys_.clear();
  return std::unexpected(std::move(error));
}

}  // namespace vellumio::share
