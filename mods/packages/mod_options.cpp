// Option values as text, checked by the option's type, and the constraints
// a package puts on its features and option values.
#include <charconv>
#include <cmath>

#include "packages/mod_package_rules.h"

namespace PSXMorvekV4 {

// True only for the one spelling std::to_string gives. " 7", "+7", "007" and "7x" all store 7 in
// `*out` but return false, so a caller must look at the result and not just at the number.
bool parse_canonical_int64(const std::string& text, int64_t* out) {
    // What std::stoll reads: leading white space, a sign, then digits.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const bool negative = start < text.size() && text[start] == '-';
    size_t digits = i;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == i) return false;
    // from_chars takes no "+"; the sign is applied by parsing "-" with it.
    int64_t v = 0;
    // For "-5" parsing starts at the sign, for "+5" at the digit.
    const char* first = text.data() + (negative ? start : i);
    const auto r = std::from_chars(first, text.data() + digits, v);
    // A number outside int64_t ends here with `*out` untouched.
    if (r.ec != std::errc()) return false;
    *out = v;
    // The comparison with the printed number also refuses "-0", which parses as 0.
    return digits == text.size() && text == std::to_string(v);
}

namespace {

bool valid_decimal(const ModOption& option, const std::string& text) {
    // The word counts as a value only for an option whose own default is that word.
    if (text == "default") return option.default_value == "default";
    // The first character must be a digit, which keeps out signs, ".5", "inf" and "nan".
    if (text.empty() || text.size() > 32 || text[0] < '0' || text[0] > '9') return false;
    double v = 0;
    // from_chars, not strtod: the locale's decimal point plays no part.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // The whole text must be used up: "1.5x" stops at the "x" and fails.
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    if (!std::isfinite(v)) return false;
    return v >= double(option.min) && v <= double(option.max);
}

// One token is "none", a wheel direction if the option allows it, "key:1" to "key:511" or
// "mouse:1" to "mouse:5".
bool valid_binding_token(const std::string& t, bool allow_wheel) {
    if (t == "none") return true;
    if (t == "wheel:up" || t == "wheel:down") return allow_wheel;
    auto number = [&](const char* head, int largest) {
        const std::string h(head);
        if (t.rfind(h, 0) != 0) return false;
        const std::string n = t.substr(h.size());
        // At most three digits, so `v` stays below 1000 and cannot overflow. A leading zero is
        // refused, which leaves one spelling for each number.
        if (n.empty() || n.size() > 3 || n[0] < '1' || n[0] > '9') return false;
        int v = 0;
        for (char c : n) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        return v >= 1 && v <= largest;
    };
    return number("key:", 511) || number("mouse:", 5);
}

// One to three tokens with commas between them, such as "key:30,mouse:2". The same token may
// appear twice.
bool valid_binding(const ModOption& option, const std::string& text) {
    size_t count = 0;
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        const std::string token = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // A trailing comma leaves an empty last token, which fails here, as does an empty text.
        if (token.empty() || token.size() > 23 || ++count > 3) return false;
        if (!valid_binding_token(token, option.allow_wheel)) return false;
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

// (v - min) % step without signed overflow: min may be INT64_MIN.
bool on_step(int64_t v, int64_t min, int64_t step) {
    // A step of 0 would divide by zero below, and the unsigned difference is the true distance
    // only when v is not below min. With min -10, step 5 and v 5 the distance is 15, which is on a
    // step.
    if (step <= 0 || v < min) return false;
    return (uint64_t(v) - uint64_t(min)) % uint64_t(step) == 0;
}

// Returns a reference into the package or to `id` itself, so both must outlive its use.
const std::string& label_or_id(const ModPackage& package, const std::string& feature, const std::string& id) {
    const ModOption* o = find_option(package, feature, id);
    return o ? o->label : id;
}

// A null feature counts as off. A legacy feature has no switch of its own here and follows the
// package's.
bool feature_on(const ModPackage& package, const ModSelection& selection, const ModFeature* f) {
    return f && (f->legacy ? selection.enabled : is_feature_enabled(package, selection, *f));
}

}  // namespace

bool valid_option_value(const ModOption& option, const std::string& value) {
    switch (option.type) {
        case ModOptionType::boolean: return value == "true" || value == "false";
        case ModOptionType::choice:
            // The text must match a choice's value exactly, including case.
            for (const ModChoice& c : option.choice)
                if (c.value == value) return true;
            return false;
        case ModOptionType::integer: {
            int64_t v = 0;
            // The parse comes first because `v` means nothing unless it succeeds.
            return parse_canonical_int64(value, &v) && v >= option.min && v <= option.max &&
                   on_step(v, option.min, option.step);
        }
        case ModOptionType::decimal: return valid_decimal(option, value);
        case ModOptionType::binding: return valid_binding(option, value);
    }
    return false;
}

// Checks ordered_integer only; any other kind returns false without a message. The values come
// through `value_of`, so the caller decides which ones are tested.
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueOf& value_of,
                          std::string* message) {
    if (constraint.kind != ModConstraintKind::ordered_integer) return false;
    // Comparing neighbours is enough to order the whole list. With fewer than two options there is
    // nothing to compare and the constraint holds.
    for (size_t i = 1; i < constraint.options.size(); ++i) {
        const std::string& prev = constraint.options[i - 1];
        const std::string& next = constraint.options[i];
        int64_t a = 0, b = 0;
        if (!parse_canonical_int64(value_of(prev), &a) || !parse_canonical_int64(value_of(next), &b)) {
            if (message) *message = "constraint references a non-integer value";
            return false;
        }
        const bool up = constraint.direction == ModOrderDirection::nondecreasing;
        // Equal neighbours pass in both directions: 3, 3, 5 is nondecreasing.
        if (up ? a <= b : a >= b) continue;
        if (message)
            *message = label_or_id(package, constraint.feature, prev) +
                       (up ? " must be less than or equal to " : " must be greater than or equal to ") +
                       label_or_id(package, constraint.feature, next);
        return false;
    }
    return true;
}

// Tests a constraint against the current selection, using effective option values.
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message) {
    // A constraint binds only while its own feature is on; one naming an unknown feature therefore
    // passes.
    if (!feature_on(package, selection, find_feature(package, constraint.feature))) return true;
    if (constraint.kind == ModConstraintKind::ordered_integer) {
        return constraint_satisfied(
            package, constraint,
            [&](const std::string& id) { return effective_option_value(package, selection, constraint.feature, id); },
            message);
    }
    if (constraint.kind != ModConstraintKind::requires_feature) {
        if (message) *message = "unsupported constraint kind";
        return false;
    }
    const ModFeature* required = find_feature(package, constraint.requires_feature);
    // `required` is null when the package has no such feature; the message then falls back to the
    // id in the constraint.
    const std::string name = required && !required->name.empty() ? required->name : constraint.requires_feature;
    // This also catches the null case, so a requirement on an unknown feature is never met.
    if (!feature_on(package, selection, required)) {
        if (message) *message = "requires " + name + " to be enabled";
        return false;
    }
    // Without an option named, it is enough that the feature is on.
    if (constraint.requires_option.empty()) return true;
    // Compared as text, so `requires_value` must be spelled just as the option's value is.
    if (effective_option_value(package, selection, constraint.requires_feature, constraint.requires_option) ==
        constraint.requires_value)
        return true;
    const ModOption* o = find_option(package, constraint.requires_feature, constraint.requires_option);
    const std::string label = o && !o->label.empty() ? o->label : constraint.requires_option;
    if (message) *message = "requires " + name + " " + label + " = " + constraint.requires_value;
    return false;
}

// Stops at the first constraint that fails, in package order. The two outputs are written only
// then, and neither may be null.
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message) {
    for (const ModConstraint& c : package.constraint) {
        std::string why;
        if (runtime_constraint_satisfied(package, selection, c, &why)) continue;
        *failing_feature = c.feature;
        *message = why;
        return false;
    }
    return true;
}

}  // namespace PSXMorvekV4
