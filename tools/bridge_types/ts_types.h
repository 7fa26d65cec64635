#pragma once
// TypeScript for the shapes of the program's records: each record once, by
// its own name, in the form the program writes it (answers, payloads) or the
// form it reads (arguments; named <Record>Input where it is written too).
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json/type_shape.h"

namespace lumivora::bridge_types {

enum class Form { Written, Read };

class TsTypes {
 public:
  // Notes a type met in the given form, with every record it holds.
  void note(json::ShapeRef ref, Form form);
  // Once every type was noted: names the records (an error names a clash).
  std::string assign_names();

  std::string expression(json::ShapeRef ref, Form form) const;
  // A member's line inside an interface or argument list.
  std::string member(const json::ShapeField& field, Form form) const;
  // The interfaces of every noted record, in the order first met.
  std::string declarations() const;
  // The written records and the given types as run-time descriptions (for
  // checking real answers against them).
  std::string shape_descriptions(const std::vector<std::pair<std::string, json::ShapeRef>>& answers) const;

 private:
  using Key = std::pair<json::ShapeRef, Form>;
  std::string body(const json::TypeShape& shape, Form form) const;
  std::string description(json::ShapeRef ref) const;
  std::vector<Key> order_;
  std::set<Key> seen_;
  std::map<Key, std::string> names_;
};

// A property name as TypeScript takes it (quoted unless an identifier).
std::string property(std::string_view key);

}  // namespace lumivora::bridge_types
