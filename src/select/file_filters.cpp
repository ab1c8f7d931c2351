// The attribute and date filters of the scan, over the -hb and -hm settings.
#include "select/file_filters.h"

#include "cli/options.h"
#include "fs/file_record.h"
#include "runtime/errors.h"
#include "ui/format.h"

bool filter_attributes(const uint8_t* file_record) {
    if (file_record == nullptr) NUX_INTERNAL();
    const SwitchSettings& s = switch_settings();
    const uint32_t must_set = static_cast<uint32_t>(s.attr_set);
    const uint32_t must_clear = static_cast<uint32_t>(s.attr_clear);
    const uint32_t attributes = record_get32(file_record, FREC_ATTRIBUTES);
    return (attributes & must_set) == must_set && (attributes & must_clear) == 0;
}

bool filter_date(const uint8_t* time_record) {
    if (time_record == nullptr) NUX_INTERNAL();
    return date_selected(time_unpack(time_record));
}
