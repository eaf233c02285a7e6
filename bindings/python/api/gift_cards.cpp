// The Python classes of gift cards: `GiftCards`, `GiftCard` and `GiftCardTransaction`.
// So far only their names and texts; the fields and methods follow with the domain.
#include "api/class_list.hpp"
#include "frame/builder.hpp"

namespace velmora::py::api {

const ClassDef& gift_cards_class() {
    static const ClassDef def = ClassBuilder<ApiState>("GiftCards")
        .build();
    return def;
}

const ClassDef& gift_card_class() {
    static const ClassDef def = ClassBuilder<NoData>("GiftCard")
        .build();
    return def;
}

const ClassDef& gift_card_transaction_class() {
    static const ClassDef def = ClassBuilder<NoData>("GiftCardTransaction")
        .build();
    return def;
}

}  // namespace velmora::py::api
