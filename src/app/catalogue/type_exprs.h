// The scalar type expressions, and the optional, list and map forms of them, that the constant
// tables of the catalogue keep reaching for. A table file defines only the expressions over its
// own named types beside its entries.
#pragma once

#include "catalogue/model.h"

namespace vellumio::catalogue {

inline constexpr TypeExpr kBoolean = scalar(Scalar::Boolean);
inline constexpr TypeExpr kText = scalar(Scalar::Text);
inline constexpr TypeExpr kInt64 = scalar(Scalar::Int64);
inline constexpr TypeExpr kUint32 = scalar(Scalar::Uint32);
inline constexpr TypeExpr kUint64 = scalar(Scalar::Uint64);
inline constexpr TypeExpr kSize = scalar(Scalar::Size);
inline constexpr TypeExpr kFloat32 = scalar(Scalar::Float32);
inline constexpr TypeExpr kFloat64 = scalar(Scalar::Float64);

inline constexpr TypeExpr kOptText = optional(kText);
inline constexpr TypeExpr kOptInt64 = optional(kInt64);
inline constexpr TypeExpr kOptUint32 = optional(kUint32);
inline constexpr TypeExpr kOptUint64 = optional(kUint64);
inline constexpr TypeExpr kOptFloat64 = optional(kFloat64);
inline constexpr TypeExpr kListText = list(kText);
inline constexpr TypeExpr kOptListText = optional(kListText);
inline constexpr TypeExpr kMapTextToText = map(kText, kText);

}  // namespace vellumio::catalogue
