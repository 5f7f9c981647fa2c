/*
 * Turns a request's policy and preferred provider into one transcription call and tags the result
 * with how it was chosen. route() takes a cloud provider from the registry or the local one and
 * hands it to transcribe_with(), which stamps the metadata. Under the manual and prefer-cloud
 * policies a failed attempt goes on to fall_back_to_local(). uploads() walks the same decisions
 * without transcribing, so a change to the choice in route() has to be made there too. The members
 * are set in the constructor and only read afterwards, so the const methods need no lock.
 */
#include "stt/router.h"

#include <nlohmann/json.hpp>

#include "stt/cloud/chunked_transcribe.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::stt {
namespace {

// Says what the user can do: a local pass needs a downloaded model.
Error no_local(const TranscriptionRequest&) { return Error(std::string(kNoLocalTranscription)); }

}  // namespace

// Neither `local` nor a registry entry may be null: routing calls id() on the local handle and
// is_available() on the entries without testing them first.
SttRouter::SttRouter(SttProviderPtr local, CloudRegistry cloud)
    : local_(std::move(local)), cloud_(std::move(cloud)) {}

SttProviderPtr SttRouter::cloud_entry(std::string_view key) const {
  // The first match wins, so with a repeated key the later entry could only be reached through the
  // availability scan in route().
  for (const auto& [k, provider] : cloud_) {
    if (k == key) return provider;
  }
  return nullptr;
}

SttProviderPtr SttRouter::find_provider(const TranscriptionRequest& request) const {
  if (!request.preferred_provider) return nullptr;
  SttProviderPtr p = cloud_entry(*request.preferred_provider);
  // An unknown key and an unavailable provider both give null here. Callers that must tell them
  // apart use cloud_entry() instead, as the manual policy does.
  if (!p || !p->is_available(request)) return nullptr;
  return p;
}

Result<SttTranscript> SttRouter::transcribe_with(const TranscriptionRequest& request,
                                                 const SttProviderPtr& provider) const {
  // Availability is not tested again here, so the caller checks it first. Comparing ids, not
  // pointers, decides whether the audio skips the upload preparation.
  Result<SttTranscript> r = provider->id() == local_->id()
                                ? provider->transcribe(request)
                                : transcribe_chunked_upload(*provider, request);
  if (!r) return r;

  nlohmann::json metadata = nlohmann::json::object();
  // An object is kept as it is, while another JSON value is wrapped: an array [1] becomes
  // {"provider_metadata": [1]}. Either way there is an object to put the routing into.
  if (r->provider_metadata && r->provider_metadata->is_object()) {
    metadata = *r->provider_metadata;
  } else if (r->provider_metadata) {
    metadata["provider_metadata"] = *r->provider_metadata;
  }
  nlohmann::json routing = nlohmann::json::object();
  routing["session_kind"] = request.session_kind;
  routing["provider_policy"] = request.provider_policy;
  routing["preferred_provider"] =
      request.preferred_provider ? nlohmann::json(*request.preferred_provider) : nullptr;
  // Taken from the transcript, not from the request, so after a fallback it can differ from
  // preferred_provider.
  routing["resolved_provider"] = r->provider;
  // Written last, so it replaces a "routing" key the provider may have set itself.
  metadata["routing"] = std::move(routing);
  r->provider_metadata = std::make_shared<const nlohmann::json>(std::move(metadata));
  return r;
}

Result<SttTranscript> SttRouter::transcribe_local(const TranscriptionRequest& request) const {
  if (!local_->is_available(request)) return std::unexpected(no_local(request));
  return transcribe_with(request, local_);
}

Result<SttTranscript> SttRouter::fall_back_to_local(const TranscriptionRequest& request,
                                                    const Error& first) const {
  log::warn(
      "[stt-router] session '{}': preferred provider {} unavailable ({}); falling back to LOCAL "
      "transcription. The transcript will not come from the selected cloud provider.",
      request.session_id, text::debug_quoted(request.preferred_provider.value_or("<none>")),
      first.message());
  Result<SttTranscript> local = transcribe_local(request);
  // Equal messages mean both attempts failed for the same reason, for example no usable local
  // model twice, so the text is not doubled.
  if (local || local.error().message() == first.message()) return local;
  // The first failure is the cause the user needs (the cloud's answer); the fallback's after it.
  return fail("{}; the local fallback failed too: {}", first.message(), local.error().message());
}

Result<SttTranscript> SttRouter::route(const TranscriptionRequest& request) const {
  using db::ProviderPolicy;
  switch (request.provider_policy) {
    case ProviderPolicy::kLocalOnly:
    case ProviderPolicy::kPreferLocal:
      return transcribe_local(request);

    case ProviderPolicy::kCloudOnly: {
      // Only the preferred provider counts here: without one, or with one that is unavailable, the
      // request fails even if another cloud entry could serve it.
      SttProviderPtr p = find_provider(request);
      if (!p) return fail("No cloud transcription provider is configured");
      return transcribe_with(request, p);
    }

    case ProviderPolicy::kPreferCloud: {
      SttProviderPtr p = find_provider(request);
      if (!p) {
        // Registration order, so that runs repeat.
        for (const auto& [key, candidate] : cloud_) {
          if (candidate->is_available(request)) {
            p = candidate;
            break;
          }
        }
      }
      // Finding no provider is turned into a failed attempt as well, so the fallback has a first
      // cause to log and report.
      Result<SttTranscript> attempt =
          p ? transcribe_with(request, p)
            : fail("No cloud transcription provider is available for session '{}'",
                   request.session_id);
      if (attempt) return attempt;
      return fall_back_to_local(request, attempt.error());
    }

    case ProviderPolicy::kManual:
      break;
  }

  // The lambda gathers the early returns into one `attempt`, so that each failure inside it
  // reaches the fallback below.
  Result<SttTranscript> attempt = [&]() -> Result<SttTranscript> {
    if (!request.preferred_provider || *request.preferred_provider == local_->id()) {
      return transcribe_local(request);
    }
    SttProviderPtr p = cloud_entry(*request.preferred_provider);
    if (!p || !p->is_available(request)) {
      // A missing key is named, with where to set it: the local fallback's failure that
      // follows would otherwise read as the whole cause.
      if (auto why = p ? p->unavailable_reason(request) : std::nullopt)
        return fail("Preferred transcription provider '{}' is unavailable: {} ({})",
                    *request.preferred_provider, *why, kWhereKeysAreSet);
      return fail("Preferred transcription provider '{}' is unavailable",
                  *request.preferred_provider);
    }
    return transcribe_with(request, p);
  }();
  if (attempt) return attempt;
  return fall_back_to_local(request, attempt.error());
}

bool SttRouter::uploads(const TranscriptionRequest& request) const {
  using db::ProviderPolicy;
  const auto cloud = [&](const SttProviderPtr& p) { return p && p->id() != local_->id(); };
  switch (request.provider_policy) {
    case ProviderPolicy::kLocalOnly:
    case ProviderPolicy::kPreferLocal:
      return false;
    case ProviderPolicy::kCloudOnly:
      return cloud(find_provider(request));
    case ProviderPolicy::kPreferCloud: {
      if (SttProviderPtr p = find_provider(request)) return cloud(p);
      // Stops at the first available entry, the same one the scan in route() would pick.
      for (const auto& [key, candidate] : cloud_)
        if (candidate->is_available(request)) return cloud(candidate);
      return false;
    }
    case ProviderPolicy::kManual:
      break;
  }
  if (!request.preferred_provider || *request.preferred_provider == local_->id()) return false;
  const SttProviderPtr p = cloud_entry(*request.preferred_provider);
  return p && p->is_available(request) && cloud(p);
}

std::shared_ptr<const SttRouter> make_session_router(SttProviderPtr local,
                                                     SessionCloudProviders cloud) {
  SttRouter::CloudRegistry registry;
  // Must list the handles in the order of kCloudRegistryKeys, because the loop pairs them by
  // index. A swapped pair would compile and send requests for one key to another provider.
  SttProviderPtr in_key_order[] = {cloud.deepgram, cloud.deepgram_live, cloud.openai_stt,
                                   cloud.groq, cloud.vellumio_cloud};
  for (size_t i = 0; i < kCloudRegistryKeys.size(); ++i) {
    registry.emplace_back(std::string(kCloudRegistryKeys[i]), std::move(in_key_order[i]));
  }
  return std::make_shared<const SttRouter>(std::move(local), std::move(registry));
}

}  // namespace vellumio::stt
