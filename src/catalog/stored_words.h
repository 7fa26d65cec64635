#pragma once
// The words that stand for the catalog's enumerations in its rows.
#include <string_view>

#include "models/photo_records.h"
#include "models/transfer_settings.h"

namespace lumivora::catalog {

using models::ClassificationSource;
using models::MediaKind;
using models::PhotoKind;
using models::TransferStatus;

ClassificationSource parse_classification_source(std::string_view word);
TransferStatus parse_transfer_status(std::string_view word);
PhotoKind parse_photo_kind(std::string_view word);  // anything but the two words is standard
const char* classification_source_name(ClassificationSource source);
const char* transfer_status_name(TransferStatus status);
const char* photo_kind_name(PhotoKind kind);
bool is_active_transfer_status(TransferStatus status);

}  // namespace lumivora::catalog
