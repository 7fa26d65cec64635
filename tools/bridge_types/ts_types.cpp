/*
 * Collects record shapes and writes them as TypeScript types and as run-time descriptions. The
 * calls have an order: note every type first, then assign_names once, then the methods that write
 * text, since these look names up in names_ and throw for a record that was not noted or named. A
 * record is identified by its shape function together with its form, so one record can yield two
 * types. seen_ keeps out repeats, while order_ fixes the order of the output.
 */
#include "ts_types.h"

#include <cctype>

namespace lumivora::bridge_types {
namespace {

using json::ShapeKind;

// These two kinds get a declaration and are referred to by name; the other kinds are spelled out
// where they are used.
bool is_record(const json::TypeShape& shape) {
  return shape.kind == ShapeKind::Record || shape.kind == ShapeKind::Tagged;
}

// "PhotoMarkupItem::Text" names the variant record PhotoMarkupItemText.
std::string type_name(std::string_view record_name) {
  // Dropping colons can make two names equal, as with A::B and AB; assign_names reports that when
  // the records differ.
  std::string name;
  for (char c : record_name)
    if (c != ':') name += c;
  return name;
}

std::string literal(std::string_view text) { return "'" + std::string(text) + "'"; }

// The brackets bind tighter than a union: "string | null" has to become "(string | null)[]", as
// "string | null[]" would mean a string or a list of nulls. The space in "Record<string, number>"
// adds parentheses too, which do not change the meaning.
std::string in_list(const std::string& item) {
  return item.find_first_of("|& ") == std::string::npos ? item + "[]" : "(" + item + ")[]";
}

}  // namespace

// rootId stays bare, while an empty key, 2x or a-b is quoted. The casts matter because the ctype
// functions are undefined for negative char values.
std::string property(std::string_view key) {
  bool plain = !key.empty() && !std::isdigit(static_cast<unsigned char>(key.front()));
  for (char c : key)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '$') plain = false;
  return plain ? std::string(key) : literal(key);
}

void TsTypes::note(json::ShapeRef ref, Form form) {
  const auto& shape = ref();
  if (is_record(shape)) {
    // Stopping at a record already seen also ends the recursion for records that contain
    // themselves, so the insertion must come before the walk into the members.
    if (!seen_.insert({ref, form}).second) return;
    order_.push_back({ref, form});
  }
  for (auto item : shape.items) note(item, form);
  for (const auto& f : shape.fields) note(f.type, form);
  if (shape.base) note(shape.base, form);
  for (const auto& alternative : shape.alternatives) note(alternative.record, form);
}

// A record met in both forms gives, say, Tour for Written and TourInput for Read; one that is only
// read keeps the plain name. This needs the complete seen_, so a type noted later could make a
// name wrong or leave it unassigned. An empty result means success; after a clash names_ is only
// partly filled.
std::string TsTypes::assign_names() {
  std::map<std::string, json::ShapeRef> owner;
  for (const auto& key : order_) {
    std::string name = type_name(key.first().name);
    if (key.second == Form::Read && seen_.contains({key.first, Form::Written})) name += "Input";
    auto [at, fresh] = owner.emplace(name, key.first);
    if (!fresh && at->second != key.first) return "two records are both named " + name;
    names_[key] = name;
  }
  return {};
}

// Builds the type from the inside out, so a nullable list of numbers becomes "number[] | null".
// Records end the recursion because only their name is written.
std::string TsTypes::expression(json::ShapeRef ref, Form form) const {
  const auto& shape = ref();
  switch (shape.kind) {
    case ShapeKind::Boolean:
      return "boolean";
    case ShapeKind::Number:
      return "number";
    case ShapeKind::String:
      return "string";
    case ShapeKind::Any:
      return "JsonValue";
    case ShapeKind::Nullable:
      return expression(shape.items.front(), form) + " | null";
    case ShapeKind::List:
      return in_list(expression(shape.items.front(), form));
    case ShapeKind::Map:
      return "Record<string, " + expression(shape.items.front(), form) + ">";
    case ShapeKind::Tuple: {
      std::string out = "[";
      for (std::size_t i = 0; i < shape.items.size(); ++i) out += (i ? ", " : "") + expression(shape.items[i], form);
      return out + "]";
    }
    case ShapeKind::Variants: {
      std::string out;
      for (std::size_t i = 0; i < shape.variants.size(); ++i) out += (i ? " | " : "") + literal(shape.variants[i]);
      return out;
    }
    case ShapeKind::Record:
    case ShapeKind::Tagged:
      // at() throws if this record was not noted in this very form or assign_names has not run.
      return names_.at({ref, form});
  }
  return "never";
}

// Written: an absent optional is null unless left out. Read: a key may be
// left out when defaulted or optional, an optional one may also be null.
std::string TsTypes::member(const json::ShapeField& f, Form form) const {
  // An optional member's type is a nullable wrapper; taking its first item drops the "| null",
  // because an omitted key is never written as null.
  const auto inner = [&] { return expression(f.member_optional ? f.type().items.front() : f.type, form); };
  const std::string key = property(f.key);
  if (form == Form::Written) {
    // An empty line tells body to skip the member.
    if (f.write_rule == json::WriteRule::Never) return {};
    // For an optional number under the key progress this gives "progress?: number"; under a write
    // rule that keeps the key, the line below gives "progress: number | null".
    if (f.member_optional && f.write_rule == json::WriteRule::OmitIfAbsent) return key + "?: " + inner();
    return key + ": " + expression(f.type, form);
  }
  if (!f.readable) return {};
  if (f.read_required) return key + ": " + expression(f.type, form);
  return key + "?: " + expression(f.type, form);
}

std::string TsTypes::body(const json::TypeShape& shape, Form form) const {
  std::string out = "{\n";
  for (const auto& f : shape.fields)
    if (auto line = member(f, form); !line.empty()) out += "  " + line + "\n";
  return out + "}";
}

std::string TsTypes::declarations() const {
  std::string out;
  for (const auto& key : order_) {
    const auto& shape = key.first();
    const std::string& name = names_.at(key);
    if (shape.kind == ShapeKind::Tagged) {
      out += "export type " + name + " =\n";
      // A tagged record becomes a union with one branch per alternative: the base's members, the
      // tag key fixed to that alternative's literal, and the alternative's own members. The
      // literal tag lets TypeScript narrow the union. Base and alternatives are found by name
      // because note visits them in the same form.
      const std::string base = expression(shape.base, key.second);
      for (const auto& alternative : shape.alternatives)
        out += "  | (" + base + " & { " + property(shape.tag_key) + ": " + literal(alternative.tag) + " } & " +
               expression(alternative.record, key.second) + ")\n";
    } else {
      // A type literal, not an interface: it then also fits the page's own
      // types that take any further members ([key: string]: unknown).
      out += "export type " + name + " = " + body(shape, key.second) + "\n";
    }
    out += "\n";
  }
  return out;
}

// The run-time counterpart of expression, giving JavaScript values instead of types: a list of
// strings becomes "{ list: 'string' }". Records are looked up in their Written form only, so each
// answer must have been noted in that form.
std::string TsTypes::description(json::ShapeRef ref) const {
  const auto& shape = ref();
  switch (shape.kind) {
    case ShapeKind::Boolean:
      return "'boolean'";
    case ShapeKind::Number:
      return "'number'";
    case ShapeKind::String:
      return "'string'";
    case ShapeKind::Any:
      return "'json'";
    case ShapeKind::Nullable:
      return "{ nullable: " + description(shape.items.front()) + " }";
    case ShapeKind::List:
      return "{ list: " + description(shape.items.front()) + " }";
    case ShapeKind::Map:
      return "{ map: " + description(shape.items.front()) + " }";
    case ShapeKind::Tuple: {
      std::string out = "{ tuple: [";
      for (std::size_t i = 0; i < shape.items.size(); ++i) out += (i ? ", " : "") + description(shape.items[i]);
      return out + "] }";
    }
    case ShapeKind::Variants: {
      std::string out = "{ oneOf: [";
      for (std::size_t i = 0; i < shape.variants.size(); ++i) out += (i ? ", " : "") + literal(shape.variants[i]);
      return out + "] }";
    }
    case ShapeKind::Record:
    case ShapeKind::Tagged:
      return "{ record: " + literal(names_.at({ref, Form::Written})) + " }";
  }
  return "'json'";
}

std::string TsTypes::shape_descriptions(const std::vector<std::pair<std::string, json::ShapeRef>>& answers) const {
  std::string out = "export const recordShapes: Record<string, RecordShape> = {\n";
  for (const auto& key : order_) {
    // Descriptions cover what the program writes, so Read forms are left out.
    if (key.second != Form::Written) continue;
    const auto& shape = key.first();
    out += "  " + names_.at(key) + ": {";
    if (shape.kind == ShapeKind::Tagged) {
      // Base and alternatives are given as references by name, and each has its own entry in
      // recordShapes.
      out += " tag: " + literal(shape.tag_key) + ", base: " + description(shape.base) + ", of: {";
      for (const auto& alternative : shape.alternatives)
        out += " " + property(alternative.tag) + ": " + description(alternative.record) + ",";
      out += " } },\n";
      continue;
    }
    out += " fields: {\n";
    for (const auto& f : shape.fields) {
      if (f.write_rule == json::WriteRule::Never) continue;
      // Matches the Written branch of member, so types and descriptions agree: an omitted optional
      // string gives "{ type: 'string', optional: true }", one written as null gives "{ type: {
      // nullable: 'string' } }". A change to one has to be made in the other.
      const bool omitted = f.member_optional && f.write_rule == json::WriteRule::OmitIfAbsent;
      out += "      " + property(f.key) + ": { type: " + description(omitted ? f.type().items.front() : f.type) +
             (omitted ? ", optional: true" : "") + " },\n";
    }
    out += "    },\n  },\n";
  }
  out += "}\n\nexport const answerShapes: Partial<Record<CommandName, TypeDescription>> = {\n";
  // The command is written as a bare key, so it must be a valid identifier.
  for (const auto& [command, ref] : answers) out += "  " + command + ": " + description(ref) + ",\n";
  return out + "}\n";
}

}  // namespace lumivora::bridge_types
