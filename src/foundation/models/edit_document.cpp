/*
 * Copies the adjustments to and from an array in the order of fields(), so values() and
 * from_values() undo each other.
 */
#include "models/edit_document.h"

namespace lumivora::models {

PhotoEditAdjustments::Values PhotoEditAdjustments::values() const {
  Values v{};
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = this->*fields()[i];
  return v;
}

PhotoEditAdjustments PhotoEditAdjustments::from_values(const Values& v) {
  PhotoEditAdjustments a;
  for (std::size_t i = 0; i < v.size(); ++i) a.*fields()[i] = v[i];
  return a;
}

}  // namespace lumivora::models
