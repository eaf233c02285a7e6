// The Python classes of promotions: `PromotionsApi`, `Promotion`, `Coupon`, `ApplyPromotionsResult`, `AppliedPromotion` and `PromotionUsage`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& promotions_api_class() {
    static const ClassDef def = ClassBuilder<ApiState>("PromotionsApi",
        "Promotions API for managing discounts and coupon codes")
        .build();
    return def;
}

const ClassDef& promotion_class() {
    static const ClassDef def = ClassBuilder<NoData>("Promotion", "Promotion output")
        .build();
    return def;
}

const ClassDef& coupon_class() {
    static const ClassDef def = ClassBuilder<NoData>("Coupon", "Coupon code output")
        .build();
    return def;
}

const ClassDef& apply_promotions_result_class() {
    static const ClassDef def = ClassBuilder<NoData>("ApplyPromotionsResult",
        "Result of applying promotions")
        .build();
    return def;
}

const ClassDef& applied_promotion_class() {
    static const ClassDef def = ClassBuilder<NoData>("AppliedPromotion", "An applied promotion")
        .build();
    return def;
}

const ClassDef& promotion_usage_class() {
    static const ClassDef def = ClassBuilder<NoData>("PromotionUsage", "Promotion usage record")
        .build();
    return def;
}

}  // namespace velmora::py::api
