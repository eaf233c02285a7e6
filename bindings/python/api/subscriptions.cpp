// The Python classes of subscriptions: `Subscriptions`, `SubscriptionPlan`, `Subscription`, `BillingCycle` and `SubscriptionEvent`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& subscriptions_class() {
    static const ClassDef def = ClassBuilder<ApiState>("Subscriptions",
        "Subscriptions API for subscription management.")
        .build();
    return def;
}

const ClassDef& subscription_plan_class() {
    static const ClassDef def = ClassBuilder<NoData>("SubscriptionPlan", "Subscription plan data.")
        .build();
    return def;
}

const ClassDef& subscription_class() {
    static const ClassDef def = ClassBuilder<NoData>("Subscription", "Subscription data.")
        .build();
    return def;
}

const ClassDef& billing_cycle_class() {
    static const ClassDef def = ClassBuilder<NoData>("BillingCycle", "Billing cycle data.")
        .build();
    return def;
}

const ClassDef& subscription_event_class() {
    static const ClassDef def = ClassBuilder<NoData>("SubscriptionEvent", "Subscription event data.")
        .build();
    return def;
}

}  // namespace velmora::py::api
