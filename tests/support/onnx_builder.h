// Writes small ONNX models by hand for engine tests: the protobuf wire format (varints and
// length-delimited fields) of ModelProto with IR version 8 and opset 17. Enough of the format
// for graphs of standard operators: typed inputs and outputs with fixed or named dimensions,
// nodes with int, ints, float, floats, string and tensor attributes, initializers and
// metadata_props.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumio::testing::onnx {

// TensorProto.DataType values.
enum class Elem : int { Float = 1, Int32 = 6, Int64 = 7, Bool = 9 };

// A dimension: a fixed size, or a symbolic name ("T").
struct Dim {
  Dim(int64_t v) : value(v) {}
  Dim(const char* p) : param(p) {}
  int64_t value = -1;
  std::string param;
};

struct TensorData {
  std::string name;
  Elem type = Elem::Float;
  std::vector<int64_t> dims;
  std::string raw;  // little-endian element bytes

  static TensorData floats(std::string name, std::vector<int64_t> dims,
                           const std::vector<float>& v);
  static TensorData int64s(std::string name, std::vector<int64_t> dims,
                           const std::vector<int64_t>& v);
  static TensorData int32s(std::string name, std::vector<int64_t> dims,
                           const std::vector<int32_t>& v);
};

struct Attribute {
  enum class Kind { Float = 1, Int = 2, String = 3, Tensor = 4, Floats = 6, Ints = 7 };
  std::string name;
  Kind kind = Kind::Int;
  float f = 0;
  int64_t i = 0;
  std::string s;
  TensorData t;
  std::vector<float> floats;
  std::vector<int64_t> ints;

  static Attribute of_int(std::string name, int64_t v);
  static Attribute of_ints(std::string name, std::vector<int64_t> v);
  static Attribute of_float(std::string name, float v);
  static Attribute of_floats(std::string name, std::vector<float> v);
  static Attribute of_string(std::string name, std::string v);
  static Attribute of_tensor(std::string name, TensorData v);
};

struct Node {
  std::string op;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<Attribute> attributes;
};

class ModelBuilder {
 public:
  ModelBuilder& input(std::string name, Elem type, std::vector<Dim> dims);
  ModelBuilder& output(std::string name, Elem type, std::vector<Dim> dims);
  ModelBuilder& node(Node n);
  ModelBuilder& initializer(TensorData t);
  ModelBuilder& metadata(std::string key, std::string value);

  std::string serialize() const;
  void write(const std::filesystem::path& path) const;

 private:
  struct Value {
    std::string name;
    Elem type;
    std::vector<Dim> dims;
  };
  std::vector<Value> inputs_, outputs_;
  std::vector<Node> nodes_;
  std::vector<TensorData> initializers_;
  std::vector<std::pair<std::string, std::string>> metadata_;
};

// A constant tensor node: `output` = the given floats.
Node constant_floats(std::string output, std::vector<int64_t> dims, const std::vector<float>& v);

}  // namespace vellumio::testing::onnx
