// Building commands for the registry (see the example at the top of command_registry.h).
// Include this only in .cpp files: it pulls in nlohmann.
//
// Decoding rules, per parameter in declaration order, stopping at the first failure:
//   - `App&`: the application handle; never fails.
//   - `Managed<T>`: the managed T; when none is registered the request is rejected with
//     "managed state `<key>` is not registered for command `<name>`".
//   - anything else: the JSON argument under its camelCase key, looked up exactly; keys that no
//     parameter reads are ignored, and a payload that is not an object has none of the keys.
//     A failure is "invalid args `<key>` for command `<name>`: <cause>" with the cause
//     "command <name> missing required key <key>", the decoder's message ("invalid type:
//     null, expected a string"), or, for a byte payload, "command <name> expected a value for
//     key <key> but the IPC call used a bytes payload". `std::optional<U>`: absent or null is
//     nullopt; any other value decodes as U.
// Answer: `Result<T>` resolves with T serialised (through ordered JSON when T has an ordered
// to_json, so records keep their declared field order) or rejects with the error's message;
// `Status` and `void` resolve with null; `RawJson` is passed on as it stands. A value that
// cannot be serialised rejects with the serialiser's message.
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_registry.h"
#include "app/dispatcher.h"
#include "app_handle/app.h"
#include "util/error.h"
#include "util/json.h"

namespace vellumio::app {

// A handler parameter that receives the managed T.
template <class T>
class Managed {
 public:
  explicit Managed(std::shared_ptr<T> p) : p_(std::move(p)) {}
  T& operator*() const { return *p_; }
  T* operator->() const { return p_.get(); }
  const std::shared_ptr<T>& shared() const { return p_; }

 private:
  std::shared_ptr<T> p_;
};

// A value that is already JSON text; answered unchanged.
struct RawJson {
  std::string text;
};

namespace detail {

// "null", "boolean `true`", "integer `5`", "floating point `5.5`", "string \"x\"",
// "sequence", "map": how decoding messages name a value.
std::string describe(const json::Json& value);
Error invalid_type(const json::Json& value, std::string_view expected);
Error invalid_value(const json::Json& value, std::string_view expected);
// An exception's text without nlohmann's "[json.exception.…] " prefix.
std::string exception_text(const std::exception& e);

Error missing_state(std::string_view key, std::string_view command);
Error invalid_args(std::string_view key, std::string_view command, const Error& cause);
Error missing_key(std::string_view key, std::string_view command);
Error bytes_payload(std::string_view key, std::string_view command);

template <class T>
constexpr std::string_view number_name() {
  if constexpr (std::floating_point<T>)
    return sizeof(T) == 4 ? "f32" : "f64";
  else if constexpr (std::is_signed_v<T>)
    return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
  else
    return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
}

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};
template <class T>
struct is_managed : std::false_type {};
template <class U>
struct is_managed<Managed<U>> : std::true_type {};
template <class T>
struct is_result : std::false_type {};
template <class U>
struct is_result<Result<U>> : std::true_type {};

}  // namespace detail

// How a JSON argument of type T is decoded. Areas may specialise it for their own types; the
// generic form uses the type's nlohmann from_json.
template <class T>
struct ArgCodec {
  static Result<T> decode(const json::Json& v) {
    try {
      return v.get<T>();
    } catch (const std::exception& e) {
      return fail(Error(detail::exception_text(e)));
    }
  }
};

template <>
struct ArgCodec<json::Json> {
  static Result<json::Json> decode(const json::Json& v) { return v; }
};

template <>
struct ArgCodec<bool> {
  static Result<bool> decode(const json::Json& v) {
    if (!v.is_boolean()) return fail(detail::invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct ArgCodec<std::string> {
  static Result<std::string> decode(const json::Json& v) {
    if (!v.is_string()) return fail(detail::invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <class T>
requires(std::integral<T> && !std::same_as<T, bool>) struct ArgCodec<T> {
  static Result<T> decode(const json::Json& v) {
    constexpr auto name = detail::number_name<T>();
    if (v.is_number_unsigned()) {
      auto n = v.get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return fail(detail::invalid_value(v, name));
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      auto n = v.get<int64_t>();
      if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (n > 0 &&
           static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max())))
        return fail(detail::invalid_value(v, name));
      return static_cast<T>(n);
    }
    return fail(detail::invalid_type(v, name));
  }
};

template <std::floating_point T>
struct ArgCodec<T> {
  static Result<T> decode(const json::Json& v) {
    if (!v.is_number()) return fail(detail::invalid_type(v, detail::number_name<T>()));
    return static_cast<T>(v.get<double>());
  }
};

template <class U>
struct ArgCodec<std::vector<U>> {
  static Result<std::vector<U>> decode(const json::Json& v) {
    if (!v.is_array()) return fail(detail::invalid_type(v, "a sequence"));
    std::vector<U> out;
    out.reserve(v.size());
    for (const auto& item : v) out.push_back(VL_TRY(ArgCodec<U>::decode(item)));
    return out;
  }
};

template <class U>
struct ArgCodec<std::map<std::string, U>> {
  static Result<std::map<std::string, U>> decode(const json::Json& v) {
    if (!v.is_object()) return fail(detail::invalid_type(v, "a map"));
    std::map<std::string, U> out;
    for (const auto& [k, item] : v.items()) out.emplace(k, VL_TRY(ArgCodec<U>::decode(item)));
    return out;
  }
};

namespace detail {

// Serialises a handler's value to the answer's JSON text.
template <class T>
Result<std::string> answer_text(const T& value) {
  try {
    if constexpr (std::same_as<T, RawJson>) {
      return value.text;
    } else if constexpr (std::same_as<T, json::Json> || std::same_as<T, json::OrderedJson>) {
      return json::dump(value);
    } else if constexpr (is_optional<T>::value) {
      if (!value) return std::string("null");
      return answer_text(*value);
    } else if constexpr (std::is_constructible_v<json::OrderedJson, const T&>) {
      return json::dump(json::OrderedJson(value));
    } else {
      return json::dump(json::Json(value));
    }
  } catch (const std::exception& e) {
    return fail(Error(exception_text(e)));
  }
}

template <class R>
void answer(Responder& responder, R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::same_as<T, Status>) {
    if (!result) return responder.reject_message(result.error().message());
    responder.resolve("null");
  } else {
    static_assert(is_result<T>::value, "a command handler returns Result<T>, Status or void");
    if (!result) return responder.reject_message(result.error().message());
    auto text = answer_text(*result);
    if (!text) return responder.reject_message(text.error().message());
    responder.resolve(std::move(*text));
  }
}

// What each parameter kind is held as between decoding and the call.
template <class P>
struct Param {
  using Bare = std::remove_cvref_t<P>;
  static constexpr ParamKind kind = std::same_as<Bare, App>   ? ParamKind::AppHandle
                                    : is_managed<Bare>::value ? ParamKind::Managed
                                                              : ParamKind::Json;
  using Held = std::conditional_t<kind == ParamKind::AppHandle, App*, Bare>;
  static constexpr bool optional = kind == ParamKind::Json && is_optional<Bare>::value;
};

template <class T>
struct is_vector : std::false_type {};
template <class U>
struct is_vector<std::vector<U>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class U>
struct is_text_map<std::map<std::string, U>> : std::true_type {};

template <class T>
std::string wire_type() {
  if constexpr (std::same_as<T, bool>) {
    return "\"boolean\"";
  } else if constexpr (std::same_as<T, std::string>) {
    return "\"text\"";
  } else if constexpr (std::integral<T>) {
    return std::string(std::is_signed_v<T> ? "\"int" : "\"uint") + std::to_string(sizeof(T) * 8) +
           "\"";
  } else if constexpr (std::floating_point<T>) {
    return sizeof(T) == 4 ? "\"float32\"" : "\"float64\"";
  } else if constexpr (is_optional<T>::value) {
    return "{\"optional\":" + wire_type<typename T::value_type>() + "}";
  } else if constexpr (is_vector<T>::value) {
    return "{\"list\":" + wire_type<typename T::value_type>() + "}";
  } else if constexpr (is_text_map<T>::value) {
    return "{\"map\":[\"text\"," + wire_type<typename T::mapped_type>() + "]}";
  } else if constexpr (std::same_as<T, Status>) {
    return "{\"tuple\":[]}";
  } else if constexpr (is_result<T>::value) {
    return wire_type<typename T::value_type>();
  } else if constexpr (std::same_as<T, json::Json> || std::same_as<T, json::OrderedJson> ||
                       std::same_as<T, RawJson>) {
    return "\"any\"";
  } else {
    return "\"named\"";
  }
}

template <class P>
Result<typename Param<P>::Held> decode_param(App& app, const Request& req, std::string_view command,
                                             std::string_view key) {
  using Info = Param<P>;
  using Bare = typename Info::Bare;
  if constexpr (Info::kind == ParamKind::AppHandle) {
    return &app;
  } else if constexpr (Info::kind == ParamKind::Managed) {
    using T = std::remove_cvref_t<decltype(*std::declval<Bare>())>;
    auto p = app.try_get<T>();
    if (!p) return fail(missing_state(key, command));
    return Bare(std::move(p));
  } else {
    if (std::holds_alternative<BytesPayload>(req.payload))
      return fail(invalid_args(key, command, bytes_payload(key, command)));
    const auto& obj = std::get<nlohmann::json>(req.payload);
    const json::Json* value = nullptr;
    if (obj.is_object()) {
      auto it = obj.find(key);
      if (it != obj.end()) value = &*it;
    }
    if constexpr (Info::optional) {
      if (value == nullptr || value->is_null()) return Bare(std::nullopt);
      auto r = ArgCodec<typename Bare::value_type>::decode(*value);
      if (!r) return fail(invalid_args(key, command, r.error()));
      return Bare(std::move(*r));
    } else {
      if (value == nullptr) return fail(invalid_args(key, command, missing_key(key, command)));
      auto r = ArgCodec<Bare>::decode(*value);
      if (!r) return fail(invalid_args(key, command, r.error()));
      return std::move(*r);
    }
  }
}

template <class P, class H>
decltype(auto) pass(H& held) {
  if constexpr (Param<P>::kind == ParamKind::AppHandle)
    return (*held);
  else
    return std::move(held);
}

template <class F>
struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  using Ret = R;
  using Args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class C, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

[[noreturn]] void bad_key_count(std::string_view command, size_t params, size_t keys);
void handler_threw(Responder& responder, std::string_view command, const std::exception& e);

template <class F, class... A>
Command build_command(std::string name, Mode mode, std::initializer_list<std::string_view> keys,
                      F f, std::type_identity<std::tuple<A...>>) {
  constexpr size_t kCount = sizeof...(A);
  CommandSpec spec{std::move(name), mode, {}};
  std::array<std::string, kCount> param_keys{};
  {
    size_t keyed = ((Param<A>::kind != ParamKind::AppHandle ? 1 : 0) + ... + 0);
    if (keyed != keys.size()) bad_key_count(spec.name, keyed, keys.size());
    auto key_it = keys.begin();
    size_t i = 0;
    ((spec.params.push_back(ParamSpec{
          Param<A>::kind,
          Param<A>::kind == ParamKind::AppHandle ? std::string() : std::string(*key_it++),
          Param<A>::optional,
          Param<A>::kind == ParamKind::Json ? &wire_type<typename Param<A>::Bare> : nullptr}),
      param_keys[i] = spec.params.back().key, ++i),
     ...);
  }
  if constexpr (!std::is_void_v<std::invoke_result_t<const F&, A...>>)
    spec.result_type = &wire_type<std::remove_cvref_t<std::invoke_result_t<const F&, A...>>>;
  Invoke invoke = [f = std::move(f), param_keys, cmd = spec.name](App& app, Request& req) {
    [&]<size_t... I>(std::index_sequence<I...>) {
      std::tuple<std::optional<typename Param<A>::Held>...> held;
      std::optional<Error> error;
      auto decode_one = [&]<size_t J>(std::integral_constant<size_t, J>) {
        using P = std::tuple_element_t<J, std::tuple<A...>>;
        auto r = decode_param<P>(app, req, cmd, param_keys[J]);
        if (!r) {
          error = std::move(r.error());
          return false;
        }
        std::get<J>(held).emplace(std::move(*r));
        return true;
      };
      // A command without parameters never calls it.
      (void)decode_one;
      bool ok = (decode_one(std::integral_constant<size_t, I>{}) && ... && true);
      if (!ok) return req.responder.reject_message(error->message());
      try {
        using R = std::invoke_result_t<const F&, A...>;
        if constexpr (std::is_void_v<R>) {
          std::invoke(f, pass<A>(*std::get<I>(held))...);
          req.responder.resolve("null");
        } else {
          answer(req.responder, std::invoke(f, pass<A>(*std::get<I>(held))...));
        }
      } catch (const std::exception& e) {
        handler_threw(req.responder, cmd, e);
      }
    }
    (std::make_index_sequence<kCount>{});
  };
  return Command{std::move(spec), std::move(invoke)};
}

template <class F>
Command make_command(std::string name, Mode mode, std::initializer_list<std::string_view> keys,
                     F f) {
  using Traits = FnTraits<std::decay_t<F>>;
  return build_command(std::move(name), mode, keys, std::move(f),
                       std::type_identity<typename Traits::Args>{});
}

}  // namespace detail

// A synchronous command: decoded, run and answered on the shell's main thread.
template <class F>
Command sync_command(std::string name, std::initializer_list<std::string_view> keys, F f) {
  return detail::make_command(std::move(name), Mode::Sync, keys, std::move(f));
}

// An asynchronous command: the request is moved into a worker-pool task, which decodes, runs
// and answers it.
template <class F>
Command async_command(std::string name, std::initializer_list<std::string_view> keys, F f) {
  return detail::make_command(std::move(name), Mode::Async, keys, std::move(f));
}

// One of the few commands the dispatcher decodes and answers itself (synchronously).
template <class F>
Command dispatcher_command(std::string name, std::initializer_list<std::string_view> keys, F f) {
  return detail::make_command(std::move(name), Mode::Dispatcher, keys, std::move(f));
}

}  // namespace vellumio::app
