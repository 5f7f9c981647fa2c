// A loopback stand-in of the product cloud that hands a signed-in account temporary storage
// credentials for s3rver's account and bucket at a store the test picks (a port nobody listens
// on until it does). Every other path answers 404. A test may still replace the handler.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "support/http_stand_in.h"
#include "support/s3rver.h"
#include "support/temp_dir.h"

namespace vellumio::testing {

class StorageCloud : public HttpStandIn {
 public:
  StorageCloud() {
    // The handler keeps the store alive itself: a request may still be answered while the
    // stand-in is being stopped.
    set_handler([store = store_](const RecordedRequest& r) {
      if (r.path() != "/api/storage-credentials") return ScriptedResponse::text(404, "unknown");
      std::lock_guard l(store->m);
      return ScriptedResponse::json(200, nlohmann::json{{"endpoint", store->endpoint},
                                                        {"bucket", S3rver::kBucket},
                                                        {"region", "us-east-1"},
                                                        {"access_key_id", S3rver::kAccessKey},
                                                        {"secret_access_key", S3rver::kSecretKey},
                                                        {"session_token", "ST"},
                                                        {"expires_at", 0}}
                                             .dump());
    });
  }

  // The store the next credentials name.
  void use_store(std::string endpoint) {
    std::lock_guard l(store_->m);
    store_->endpoint = std::move(endpoint);
  }

  // The stored session of account "user-1" under a program's data home, so the program starts
  // signed in and asks this cloud for credentials.
  static void sign_in(const std::filesystem::path& data_home) {
    write_file(data_home / "com.vellumio.desktop" / "supabase-auth.json",
               R"({"vellumio_session":{"user_id":"user-1","access_token":"tok-1",)"
               R"("refresh_token":"ref-1"}})");
  }

 private:
  struct Store {
    std::mutex m;
    std::string endpoint = HttpStandIn::unreachable_url();
  };
  std::shared_ptr<Store> store_ = std::make_shared<Store>();
};

}  // namespace vellumio::testing
