/*
 * Turns a graph described through builder calls into the bytes of an ONNX model, without a
 * protobuf library. The builder calls only collect values; the bytes are made in serialize(),
 * which leaves the builder unchanged, and write() puts them in a file. Each message is completed
 * in its own Writer and then copied, with its length in front, into the message around it:
 * attributes into nodes, nodes into the graph, the graph into the model. Names, shapes and data
 * sizes are not compared with each other, so the caller must keep them consistent.
 */
#include "support/onnx_builder.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vellumio::testing::onnx {

namespace {

// Field numbers of onnx.proto.
namespace model {
constexpr int kIrVersion = 1, kProducerName = 2, kGraph = 7, kOpsetImport = 8, kMetadataProps = 14;
}
namespace opset {
constexpr int kDomain = 1, kVersion = 2;
}
namespace graph {
constexpr int kNode = 1, kName = 2, kInitializer = 5, kInput = 11, kOutput = 12;
}
namespace node {
constexpr int kInput = 1, kOutput = 2, kName = 3, kOpType = 4, kAttribute = 5;
}
namespace attr {
constexpr int kName = 1, kF = 2, kI = 3, kS = 4, kT = 5, kFloats = 7, kInts = 8, kType = 20;
}
namespace tensor {
constexpr int kDims = 1, kDataType = 2, kName = 8, kRawData = 9;
}
namespace value_info {
constexpr int kName = 1, kType = 2;
}
namespace type_proto {
constexpr int kTensorType = 1;            // TypeProto.tensor_type
constexpr int kElemType = 1, kShape = 2;  // TypeProto.Tensor
constexpr int kDim = 1;                   // TensorShapeProto.dim
constexpr int kDimValue = 1, kDimParam = 2;
}  // namespace type_proto
namespace entry {
constexpr int kKey = 1, kValue = 2;
}

constexpr int kIrVersion = 8;
constexpr int kOpsetVersion = 17;

enum Wire { kVarint = 0, kFixed64 = 1, kLen = 2, kFixed32 = 5 };

// Holds the fields of one message, appended in call order. The buffer has no tag or length of its
// own; message_field() adds both when the message is nested in another, so a message must be
// complete before it is nested.
class Writer {
 public:
  // Seven bits per byte, lowest first, with the high bit set while more bytes follow: 300 becomes
  // 0xAC 0x02. Zero still takes one byte.
  void varint(uint64_t v) {
    while (v >= 0x80) {
      out_ += char(uint8_t(v) | 0x80);
      v >>= 7;
    }
    out_ += char(uint8_t(v));
  }
  // The wire type fills the low three bits, so fields from 16 up need a two-byte tag: field 20 as
  // a varint is 20 << 3 = 160, written 0xA0 0x01.
  void tag(int field, Wire w) { varint(uint64_t(field) << 3 | w); }
  // Negative values take ten bytes, as protobuf writes int64 fields.
  void int_field(int field, int64_t v) {
    tag(field, kVarint);
    // The unsigned cast turns -1 into 2^64-1, so the right shifts in varint() bring in zeros and
    // its loop ends.
    varint(uint64_t(v));
  }
  void float_field(int field, float v) {
    tag(field, kFixed32);
    char b[4];
    // Copies the host's byte order. Fixed32 is little-endian on the wire, so this relies on a
    // little-endian host, as raw_bytes() does.
    std::memcpy(b, &v, 4);
    out_.append(b, 4);
  }
  void bytes_field(int field, std::string_view bytes) {
    tag(field, kLen);
    varint(bytes.size());
    out_.append(bytes);
  }
  void message_field(int field, const Writer& w) { bytes_field(field, w.out_); }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

Writer write_tensor(const TensorData& t) {
  Writer w;
  // One tagged entry per dimension, outermost first. Empty dims write nothing here, which makes
  // the tensor a scalar.
  for (int64_t d : t.dims) w.int_field(tensor::kDims, d);
  w.int_field(tensor::kDataType, int(t.type));
  if (!t.name.empty()) w.bytes_field(tensor::kName, t.name);
  w.bytes_field(tensor::kRawData, t.raw);
  return w;
}

Writer write_value_info(const std::string& name, Elem type, const std::vector<Dim>& dims) {
  Writer shape;
  for (const Dim& d : dims) {
    Writer dim;
    // A dimension carries either a size or a name: Dim(3) writes the value 3, Dim("T") writes only
    // the name.
    if (d.param.empty())
      dim.int_field(type_proto::kDimValue, d.value);
    else
      dim.bytes_field(type_proto::kDimParam, d.param);
    shape.message_field(type_proto::kDim, dim);
  }
  Writer tensor_type;
  tensor_type.int_field(type_proto::kElemType, int(type));
  // Written even when there are no dimensions: an empty shape declares a scalar, while a missing
  // one would leave the rank unknown.
  tensor_type.message_field(type_proto::kShape, shape);
  Writer type_w;
  type_w.message_field(type_proto::kTensorType, tensor_type);
  Writer w;
  w.bytes_field(value_info::kName, name);
  w.message_field(value_info::kType, type_w);
  return w;
}

Writer write_attribute(const Attribute& a) {
  Writer w;
  w.bytes_field(attr::kName, a.name);
  // Only the member that `kind` selects is written; values left in the others are ignored. An
  // empty list adds no entries, so just the name and type remain.
  switch (a.kind) {
    case Attribute::Kind::Float:
      w.float_field(attr::kF, a.f);
      break;
    case Attribute::Kind::Int:
      w.int_field(attr::kI, a.i);
      break;
    case Attribute::Kind::String:
      w.bytes_field(attr::kS, a.s);
      break;
    case Attribute::Kind::Tensor:
      w.message_field(attr::kT, write_tensor(a.t));
      break;
    case Attribute::Kind::Floats:
      for (float f : a.floats) w.float_field(attr::kFloats, f);
      break;
    case Attribute::Kind::Ints:
      for (int64_t i : a.ints) w.int_field(attr::kInts, i);
      break;
  }
  // The numbers of Attribute::Kind are those of the ONNX attribute type enum, so the cast needs no
  // table; renumbering Kind would break the models.
  w.int_field(attr::kType, int(a.kind));
  return w;
}

// Copies the elements as they lie in memory, so T must be a plain fixed-size number: three floats
// give 12 bytes.
template <class T>
std::string raw_bytes(const std::vector<T>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

}  // namespace

// The element type must match the vector's, and the product of `dims` must equal v.size(): dims
// {2, 3} need six values. The same holds for the two factories below.
TensorData TensorData::floats(std::string name, std::vector<int64_t> dims,
                              const std::vector<float>& v) {
  return {std::move(name), Elem::Float, std::move(dims), raw_bytes(v)};
}
TensorData TensorData::int64s(std::string name, std::vector<int64_t> dims,
                              const std::vector<int64_t>& v) {
  return {std::move(name), Elem::Int64, std::move(dims), raw_bytes(v)};
}
TensorData TensorData::int32s(std::string name, std::vector<int64_t> dims,
                              const std::vector<int32_t>& v) {
  return {std::move(name), Elem::Int32, std::move(dims), raw_bytes(v)};
}

// Each of these factories sets `kind` together with its matching member, the pair that
// write_attribute() relies on.
Attribute Attribute::of_int(std::string name, int64_t v) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Kind::Int;
  a.i = v;
  return a;
}
Attribute Attribute::of_ints(std::string name, std::vector<int64_t> v) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Kind::Ints;
  a.ints = std::move(v);
  return a;
}
Attribute Attribute::of_float(std::string name, float v) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Kind::Float;
  a.f = v;
  return a;
}
Attribute Attribute::of_floats(std::string name, std::vector<float> v) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Kind::Floats;
  a.floats = std::move(v);
  return a;
}
Attribute Attribute::of_string(std::string name, std::string v) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Kind::String;
  a.s = std::move(v);
  return a;
}
Attribute Attribute::of_tensor(std::string name, TensorData v) {
  Attribute a;
  a.name = std::move(name);
  a.kind = Kind::Tensor;
  a.t = std::move(v);
  return a;
}

ModelBuilder& ModelBuilder::input(std::string name, Elem type, std::vector<Dim> dims) {
  inputs_.push_back({std::move(name), type, std::move(dims)});
  return *this;
}
ModelBuilder& ModelBuilder::output(std::string name, Elem type, std::vector<Dim> dims) {
  outputs_.push_back({std::move(name), type, std::move(dims)});
  return *this;
}
// Nodes are serialized in the order they were added. ONNX wants them topologically sorted, so add
// a node after those whose outputs it reads.
ModelBuilder& ModelBuilder::node(Node n) {
  nodes_.push_back(std::move(n));
  return *this;
}
ModelBuilder& ModelBuilder::initializer(TensorData t) {
  initializers_.push_back(std::move(t));
  return *this;
}
ModelBuilder& ModelBuilder::metadata(std::string key, std::string value) {
  metadata_.emplace_back(std::move(key), std::move(value));
  return *this;
}

std::string ModelBuilder::serialize() const {
  Writer g;
  int n = 0;
  for (const Node& nd : nodes_) {
    Writer w;
    // Operators tell their inputs and outputs apart by position, so the order given in the node
    // must be kept.
    for (const auto& i : nd.inputs) w.bytes_field(node::kInput, i);
    for (const auto& o : nd.outputs) w.bytes_field(node::kOutput, o);
    // The counter runs over the whole graph, not per operator, which keeps names unique: Add, Mul,
    // Add become Add_0, Mul_1, Add_2.
    w.bytes_field(node::kName, nd.op + "_" + std::to_string(n++));
    w.bytes_field(node::kOpType, nd.op);
    for (const auto& a : nd.attributes) w.message_field(node::kAttribute, write_attribute(a));
    g.message_field(graph::kNode, w);
  }
  g.bytes_field(graph::kName, "test_graph");
  for (const auto& t : initializers_) g.message_field(graph::kInitializer, write_tensor(t));
  for (const auto& v : inputs_)
    g.message_field(graph::kInput, write_value_info(v.name, v.type, v.dims));
  for (const auto& v : outputs_)
    g.message_field(graph::kOutput, write_value_info(v.name, v.type, v.dims));

  Writer m;
  m.int_field(model::kIrVersion, kIrVersion);
  m.bytes_field(model::kProducerName, "vellumio-tests");
  m.message_field(model::kGraph, g);
  Writer op;
  op.bytes_field(opset::kDomain, "");
  op.int_field(opset::kVersion, kOpsetVersion);
  m.message_field(model::kOpsetImport, op);
  for (const auto& [k, v] : metadata_) {
    Writer e;
    e.bytes_field(entry::kKey, k);
    e.bytes_field(entry::kValue, v);
    m.message_field(model::kMetadataProps, e);
  }
  return m.str();
}

void ModelBuilder::write(const std::filesystem::path& path) const {
  // A failed open leaves the stream in a failed state and the later write does nothing, so the one
  // check at the end covers both. The parent folder must already exist.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = serialize();
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The node has no inputs and its tensor no name; other nodes refer to the constant by `output`.
Node constant_floats(std::string output, std::vector<int64_t> dims, const std::vector<float>& v) {
  return Node{"Constant",
              {},
              {std::move(output)},
              {Attribute::of_tensor("value", TensorData::floats("", std::move(dims), v))}};
}

}  // namespace vellumio::testing::onnx
