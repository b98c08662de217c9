// A manifest patch made into the guarded write the runtime applies: fixed
// bytes, an option's value encoded into the guard (little-endian, or split
// over the immediates of a LUI/ORI pair), or sparse fields each owning only
// the bytes it changes. The manifest reader has checked every length and
// range already; what can still fail is a value the player stored.
#include <algorithm>

#include "packages/mod_package_rules.h"
#include "psx_mod_plan.h"

namespace PSXMorvekV4 {

namespace {
// The enumerator's number is the index, so the rows must stay in the enum's order; the mask holds
// the index to the four rows. The lookups by name run once, on the first call.
const ModEncodingInfo& info(ModValueEncoding e) {
    static const ModEncodingInfo* table[] = {mod_encoding_named("u8"), mod_encoding_named("u16le"),
                                             mod_encoding_named("u32le"), mod_encoding_named("mips_lui_ori_u32")};
    return *table[static_cast<int>(e) & 3];
}

// The option's value plus `addend`, when it parses and stays in range.
bool value_plus(const ModPackage& p, const ModSelection& s, const std::string& feature, const std::string& option,
                int64_t addend, int64_t* out) {
    int64_t v = 0;
    if (!parse_canonical_int64(effective_option_value(p, s, feature, option), &v)) return false;
    // The builtin returns true on overflow and stores the wrapped sum even then, so a caller must
    // look at the result before using *out.
    return !__builtin_add_overflow(v, addend, out);
}

// Takes the low 16 bits and drops the rest, so a whole 32-bit value can be passed for its low
// half: 0x80123456 gives 56 34.
void put_le16(uint8_t* at, uint32_t v) {
    at[0] = uint8_t(v);
    at[1] = uint8_t(v >> 8);
}
}  // namespace

// The range is tested before `bytes` is touched, so a refused value leaves the caller's buffer as
// it was. 0x1234 in a two-byte encoding becomes 34 12.
bool encode_unsigned_value(ModValueEncoding encoding, int64_t value, ModBytes& bytes) {
    const ModEncodingInfo& e = info(encoding);
    if (value < 0 || uint64_t(value) > e.largest) return false;
    bytes.assign(e.width, 0);
    const uint32_t n = std::min<uint32_t>(e.width, 4);
    for (uint32_t i = 0; i < n; ++i) bytes[i] = uint8_t(uint64_t(value) >> (8 * i));
    return true;
}

// Testing the two ends covers all values between them. Min 0 and max 250 with addend 10 give
// 10..260, which one byte cannot hold.
bool option_range_fits_encoding(const ModOption& option, ModValueEncoding encoding, int64_t addend) {
    int64_t lo = 0, hi = 0;
    if (__builtin_add_overflow(option.min, addend, &lo) || __builtin_add_overflow(option.max, addend, &hi))
        return false;
    return lo >= 0 && uint64_t(hi) <= info(encoding).largest && hi >= 0;
}

// Appends at most one write. A failed encoding appends an error instead, and a patch that would
// change nothing may append neither.
void convert_mod_patch(const ModPackage& package, const ModSelection& selection, const ModPatch& patch,
                       std::vector<ModResolution::Write>& writes, std::vector<std::string>& errors) {
    ModResolution::Write w;
    w.target = patch.target;
    w.offset = patch.offset;
    w.expected = patch.expected;
    w.package = package.id;
    w.feature = patch.feature;
    const std::string who = package.id + "/" + patch.feature + ": ";

    if (!patch.fields.empty()) {
        for (const ModPatchField& f : patch.fields) {
            std::vector<ModResolution::Write::Field> spans;
            if (f.option.empty()) {
                spans.push_back({f.offset, f.replace});
            } else {
                int64_t sum = 0;
                ModBytes enc;
                const bool lui = f.encoding == ModValueEncoding::mips_lui_ori_u32;
                if (!value_plus(package, selection, patch.feature, f.option, f.addend, &sum) ||
                    (lui ? sum < 0 || sum > int64_t(0xFFFFFFFF) : !encode_unsigned_value(f.encoding, sum, enc))) {
                    errors.push_back(who + "could not encode sparse field option " + f.option);
                    return;
                }
                if (lui) {
                    // ORI zero-extends its immediate, so the high half needs no carry correction.
                    // 0x8001F234 puts 01 80 at f.offset and 34 F2 four bytes on, in the next
                    // instruction; the opcode halves are left unowned.
                    ModBytes hi(2), lo(2);
                    put_le16(hi.data(), uint32_t(sum) >> 16);
                    put_le16(lo.data(), uint32_t(sum));
                    spans.push_back({f.offset, hi});
                    spans.push_back({f.offset + 4, lo});
                } else {
                    spans.push_back({f.offset, enc});
                }
            }
            for (ModResolution::Write::Field& span : spans) {
                // The bounds test comes first because std::equal would otherwise read past the
                // guard. A span that already equals the guard is dropped, so a pair whose low half
                // alone differs owns two bytes, not four.
                const bool same = span.offset + span.bytes.size() <= w.expected.size() &&
                                  std::equal(span.bytes.begin(), span.bytes.end(), w.expected.begin() + span.offset);
                if (!same) w.fields.push_back(std::move(span));
            }
        }
        if (w.fields.empty()) return;
        // The canonical text lists fields in this order, so the order in which a manifest gives
        // fields at different offsets does not reach the fingerprint.
        std::stable_sort(w.fields.begin(), w.fields.end(),
                         [](const auto& a, const auto& b) { return a.offset < b.offset; });
        writes.push_back(std::move(w));
        return;
    }

    if (!patch.replace_from_option.empty()) {
        const std::string value = effective_option_value(package, selection, patch.feature, patch.replace_from_option);
        const ModOption* option = find_option(package, patch.feature, patch.replace_from_option);
        // Compared as text and ahead of any encoding, so an option left at its default cannot
        // raise an encoding error here.
        if (patch.omit_when_default && option && value == option->default_value) return;
        int64_t sum = 0;
        ModBytes enc;
        const bool lui = patch.replace_from_encoding == ModValueEncoding::mips_lui_ori_u32;
        // The order matters: value_plus() sets `sum` for the encoder, and the encoder fills `enc`
        // before its size is read. A LUI/ORI pair needs eight guard bytes, two whole instructions.
        const bool fits =
            value_plus(package, selection, patch.feature, patch.replace_from_option, patch.replace_from_addend, &sum) &&
            (lui ? sum >= 0 && sum <= int64_t(0xFFFFFFFF)
                 : encode_unsigned_value(patch.replace_from_encoding, sum, enc)) &&
            (lui ? w.expected.size() >= 8 : patch.replace_from_offset + enc.size() <= w.expected.size());
        if (!fits) {
            errors.push_back(who + "could not encode replace_from option " + patch.replace_from_option);
            return;
        }
        w.replace = w.expected;
        if (lui) {
            // 0x80123456 puts 12 80 in bytes 0 and 1 and 56 34 in bytes 4 and 5; the opcode and
            // register bytes stay as the guard has them.
            const uint32_t v = uint32_t(sum);
            w.replace[0] = uint8_t(v >> 16);
            w.replace[1] = uint8_t(v >> 24);
            w.replace[4] = uint8_t(v);
            w.replace[5] = uint8_t(v >> 8);
        } else {
            std::copy(enc.begin(), enc.end(), w.replace.begin() + patch.replace_from_offset);
        }
        // With omit_when_default set, a choice other than the default still gives a write even
        // when it encodes to the guard's own bytes.
        if (w.replace == w.expected && !patch.omit_when_default) return;
        writes.push_back(std::move(w));
        return;
    }

    w.replace = patch.replace;
    writes.push_back(std::move(w));
}

}  // namespace PSXMorvekV4
