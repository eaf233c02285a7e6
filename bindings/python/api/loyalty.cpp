// The Python classes of loyalty: `Loyalty`, `LoyaltyProgram`, `LoyaltyTier`, `LoyaltyTierInput`, `LoyaltyAccount`, `LoyaltyTransaction` and `Reward`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& loyalty_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Loyalty")
        .build();
    return def;
}

const ClassDef& loyalty_program_class() {
    static const ClassDef def = ClassBuilder<NoData>("LoyaltyProgram")
        .build();
    return def;
}

const ClassDef& loyalty_tier_class() {
    static const ClassDef def = ClassBuilder<NoData>("LoyaltyTier")
        .build();
    return def;
}

const ClassDef& loyalty_tier_input_class() {
    static const ClassDef def = ClassBuilder<NoData>("LoyaltyTierInput")
        .text_signature("(name, min_points=0, multiplier=1.0, perks=...)")
        .build();
    return def;
}

const ClassDef& loyalty_account_class() {
    static const ClassDef def = ClassBuilder<NoData>("LoyaltyAccount")
        .build();
    return def;
}

const ClassDef& loyalty_transaction_class() {
    static const ClassDef def = ClassBuilder<NoData>("LoyaltyTransaction")
        .build();
    return def;
}

const ClassDef& reward_class() {
    static const ClassDef def = ClassBuilder<NoData>("Reward")
        .build();
    return def;
}

}  // namespace velmora::py::api
