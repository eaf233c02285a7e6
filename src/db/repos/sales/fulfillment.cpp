// The fulfilment row mappings and FulfillmentRepository declared in fulfillment.hpp, with the
// SQL of each operation beside it.
#include "db/repos/sales/fulfillment.hpp"

#include <string>
#include <type_traits>
#include <utility>

#include "core/try.hpp"
#include "db/columns.hpp"
#include "db/named_columns.hpp"
#include "db/query.hpp"
#include "db/write.hpp"

namespace velmora::db {

using core::CommerceError;
using core::PickStatus;
using core::Result;
using core::Timestamp;
using core::Uuid;
using primitives::Decimal;

namespace {

constexpr std::string_view kWaveTable = "wave";
constexpr std::string_view kPickTable = "pick_task";
constexpr std::string_view kPackTable = "pack_task";
constexpr std::string_view kCartonTable = "carton";
constexpr std::string_view kCartonItemTable = "carton_item";
constexpr std::string_view kShipTable = "ship_task";

// ---- Column parsers ----------------------------------------------------------------------------

template <class E>
SqlResult<E> status_or_failure(std::expected<E, std::string> parsed, std::string_view type_name,
                               std::string_view table, std::string_view text) {
    if (!parsed) return std::unexpected(invalid_column_failure(type_name, table, "status", text, parsed.error()));
    return *parsed;
}

SqlResult<core::WaveStatus> parse_wave_status_column(std::string_view text) {
    return status_or_failure(core::parse_wave_status(text), core::kWaveStatusTypeName, kWaveTable, text);
}
SqlResult<PickStatus> parse_pick_status_column(std::string_view text) {
    return status_or_failure(core::parse_pick_status(text), core::kPickStatusTypeName, kPickTable, text);
}
SqlResult<core::PackStatus> parse_pack_status_column(std::string_view text) {
    return status_or_failure(core::parse_pack_status(text), core::kPackStatusTypeName, kPackTable, text);
}
SqlResult<core::ShipStatus> parse_ship_status_column(std::string_view text) {
    return status_or_failure(core::parse_ship_status(text), core::kShipStatusTypeName, kShipTable, text);
}
SqlResult<core::PackageType> parse_package_type_column(std::string_view text) {
    return require_variant(core::parse_package_type(text), core::kPackageTypeTypeName, kCartonTable, "package_type",
                           text);
}

// ---- Row readers -------------------------------------------------------------------------------

struct WaveColumns {
    int id, wave_number, warehouse_id, status, order_count, pick_count, completed_pick_count, priority, started_at,
        completed_at, notes, created_by, created_at, updated_at;

    explicit WaveColumns(const ColumnLookup& c)
        : id(c.find("id")), wave_number(c.find("wave_number")), warehouse_id(c.find("warehouse_id")),
          status(c.find("status")), order_count(c.find("order_count")), pick_count(c.find("pick_count")),
          completed_pick_count(c.find("completed_pick_count")), priority(c.find("priority")),
          started_at(c.find("started_at")), completed_at(c.find("completed_at")), notes(c.find("notes")),
          created_by(c.find("created_by")), created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

SqlResult<core::Wave> read_wave(const Statement& row, const WaveColumns& c) {
    constexpr std::string_view t = kWaveTable;
    core::Wave w;
    VELMORA_TRY(w.id, uuid_at(row, c.id, t, "id"));
    VELMORA_TRY(w.wave_number, text_at(row, c.wave_number, "wave_number"));
    VELMORA_TRY(w.warehouse_id, int32_at(row, c.warehouse_id, "warehouse_id"));
    VELMORA_TRY(w.status, parse_text_at(row, c.status, "status", parse_wave_status_column));
    VELMORA_TRY(w.order_count, int32_at(row, c.order_count, "order_count"));
    VELMORA_TRY(w.pick_count, int32_at(row, c.pick_count, "pick_count"));
    VELMORA_TRY(w.completed_pick_count, int32_at(row, c.completed_pick_count, "completed_pick_count"));
    VELMORA_TRY(w.priority, int32_at(row, c.priority, "priority"));
    VELMORA_TRY(w.started_at, optional_datetime_at(row, c.started_at, t, "started_at"));
    VELMORA_TRY(w.completed_at, optional_datetime_at(row, c.completed_at, t, "completed_at"));
    VELMORA_TRY(w.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(w.created_by, optional_text_at(row, c.created_by, "created_by"));
    VELMORA_TRY(w.created_at, datetime_at(row, c.created_at, t, "created_at"));
    VELMORA_TRY(w.updated_at, datetime_at(row, c.updated_at, t, "updated_at"));
    return w;
}

struct PickColumns {
    int id, wave_id, order_id, order_item_id, warehouse_id, status, sku, product_name, source_location_id,
        source_location_code, quantity_requested, quantity_picked, quantity_short, lot_id, serial_number,
        assigned_to, priority, pick_sequence, started_at, completed_at, notes, created_at, updated_at;

    explicit PickColumns(const ColumnLookup& c)
        : id(c.find("id")), wave_id(c.find("wave_id")), order_id(c.find("order_id")),
          order_item_id(c.find("order_item_id")), warehouse_id(c.find("warehouse_id")), status(c.find("status")),
          sku(c.find("sku")), product_name(c.find("product_name")), source_location_id(c.find("source_location_id")),
          source_location_code(c.find("source_location_code")), quantity_requested(c.find("quantity_requested")),
          quantity_picked(c.find("quantity_picked")), quantity_short(c.find("quantity_short")),
          lot_id(c.find("lot_id")), serial_number(c.find("serial_number")), assigned_to(c.find("assigned_to")),
          priority(c.find("priority")), pick_sequence(c.find("pick_sequence")), started_at(c.find("started_at")),
          completed_at(c.find("completed_at")), notes(c.find("notes")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

SqlResult<core::PickTask> read_pick_task(const Statement& row, const PickColumns& c) {
    constexpr std::string_view t = kPickTable;
    core::PickTask p;
    VELMORA_TRY(p.id, uuid_at(row, c.id, t, "id"));
    VELMORA_TRY(p.wave_id, optional_uuid_at(row, c.wave_id, t, "wave_id"));
    VELMORA_TRY(p.order_id, uuid_at(row, c.order_id, t, "order_id"));
    VELMORA_TRY(p.order_item_id, uuid_at(row, c.order_item_id, t, "order_item_id"));
    VELMORA_TRY(p.warehouse_id, int32_at(row, c.warehouse_id, "warehouse_id"));
    VELMORA_TRY(p.status, parse_text_at(row, c.status, "status", parse_pick_status_column));
    VELMORA_TRY(p.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(p.product_name, optional_text_at(row, c.product_name, "product_name"));
    VELMORA_TRY(p.source_location_id, int32_at(row, c.source_location_id, "source_location_id"));
    VELMORA_TRY(p.source_location_code, optional_text_at(row, c.source_location_code, "source_location_code"));
    VELMORA_TRY(p.quantity_requested, decimal_at(row, c.quantity_requested, t, "quantity_requested"));
    VELMORA_TRY(p.quantity_picked, decimal_at(row, c.quantity_picked, t, "quantity_picked"));
    VELMORA_TRY(p.quantity_short, decimal_at(row, c.quantity_short, t, "quantity_short"));
    VELMORA_TRY(p.lot_id, optional_uuid_at(row, c.lot_id, t, "lot_id"));
    VELMORA_TRY(p.serial_number, optional_text_at(row, c.serial_number, "serial_number"));
    VELMORA_TRY(p.assigned_to, optional_text_at(row, c.assigned_to, "assigned_to"));
    VELMORA_TRY(p.priority, int32_at(row, c.priority, "priority"));
    VELMORA_TRY(p.pick_sequence, int32_at(row, c.pick_sequence, "pick_sequence"));
    VELMORA_TRY(p.started_at, optional_datetime_at(row, c.started_at, t, "started_at"));
    VELMORA_TRY(p.completed_at, optional_datetime_at(row, c.completed_at, t, "completed_at"));
    VELMORA_TRY(p.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(p.created_at, datetime_at(row, c.created_at, t, "created_at"));
    VELMORA_TRY(p.updated_at, datetime_at(row, c.updated_at, t, "updated_at"));
    return p;
}

struct PackColumns {
    int id, order_id, shipment_id, status, carton_count, total_weight_kg, assigned_to, packing_station, started_at,
        completed_at, notes, created_at, updated_at;

    explicit PackColumns(const ColumnLookup& c)
        : id(c.find("id")), order_id(c.find("order_id")), shipment_id(c.find("shipment_id")), status(c.find("status")),
          carton_count(c.find("carton_count")), total_weight_kg(c.find("total_weight_kg")),
          assigned_to(c.find("assigned_to")), packing_station(c.find("packing_station")),
          started_at(c.find("started_at")), completed_at(c.find("completed_at")), notes(c.find("notes")),
          created_at(c.find("created_at")), updated_at(c.find("updated_at")) {}
};

SqlResult<core::PackTask> read_pack_task(const Statement& row, const PackColumns& c) {
    constexpr std::string_view t = kPackTable;
    core::PackTask p;
    VELMORA_TRY(p.id, uuid_at(row, c.id, t, "id"));
    VELMORA_TRY(p.order_id, uuid_at(row, c.order_id, t, "order_id"));
    VELMORA_TRY(p.shipment_id, optional_uuid_at(row, c.shipment_id, t, "shipment_id"));
    VELMORA_TRY(p.status, parse_text_at(row, c.status, "status", parse_pack_status_column));
    VELMORA_TRY(p.carton_count, int32_at(row, c.carton_count, "carton_count"));
    VELMORA_TRY(p.total_weight_kg, optional_decimal_at(row, c.total_weight_kg, t, "total_weight_kg"));
    VELMORA_TRY(p.assigned_to, optional_text_at(row, c.assigned_to, "assigned_to"));
    VELMORA_TRY(p.packing_station, optional_text_at(row, c.packing_station, "packing_station"));
    VELMORA_TRY(p.started_at, optional_datetime_at(row, c.started_at, t, "started_at"));
    VELMORA_TRY(p.completed_at, optional_datetime_at(row, c.completed_at, t, "completed_at"));
    VELMORA_TRY(p.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(p.created_at, datetime_at(row, c.created_at, t, "created_at"));
    VELMORA_TRY(p.updated_at, datetime_at(row, c.updated_at, t, "updated_at"));
    return p;
}

struct CartonColumns {
    int id, pack_task_id, carton_number, package_type, weight_kg, length_cm, width_cm, height_cm, tracking_number,
        label_printed, created_at;

    explicit CartonColumns(const ColumnLookup& c)
        : id(c.find("id")), pack_task_id(c.find("pack_task_id")), carton_number(c.find("carton_number")),
          package_type(c.find("package_type")), weight_kg(c.find("weight_kg")), length_cm(c.find("length_cm")),
          width_cm(c.find("width_cm")), height_cm(c.find("height_cm")), tracking_number(c.find("tracking_number")),
          label_printed(c.find("label_printed")), created_at(c.find("created_at")) {}
};

SqlResult<core::Carton> read_carton(const Statement& row, const CartonColumns& c) {
    constexpr std::string_view t = kCartonTable;
    core::Carton k;
    VELMORA_TRY(k.id, uuid_at(row, c.id, t, "id"));
    VELMORA_TRY(k.pack_task_id, uuid_at(row, c.pack_task_id, t, "pack_task_id"));
    VELMORA_TRY(k.carton_number, text_at(row, c.carton_number, "carton_number"));
    VELMORA_TRY(k.package_type, parse_text_at(row, c.package_type, "package_type", parse_package_type_column));
    VELMORA_TRY(k.weight_kg, optional_decimal_at(row, c.weight_kg, t, "weight_kg"));
    VELMORA_TRY(k.length_cm, optional_decimal_at(row, c.length_cm, t, "length_cm"));
    VELMORA_TRY(k.width_cm, optional_decimal_at(row, c.width_cm, t, "width_cm"));
    VELMORA_TRY(k.height_cm, optional_decimal_at(row, c.height_cm, t, "height_cm"));
    VELMORA_TRY(k.tracking_number, optional_text_at(row, c.tracking_number, "tracking_number"));
    VELMORA_TRY(const std::int32_t printed, int32_at(row, c.label_printed, "label_printed"));
    k.label_printed = printed != 0;
    VELMORA_TRY(k.created_at, datetime_at(row, c.created_at, t, "created_at"));
    return k;
}

struct CartonItemColumns {
    int id, carton_id, sku, quantity, lot_id, serial_number;

    explicit CartonItemColumns(const ColumnLookup& c)
        : id(c.find("id")), carton_id(c.find("carton_id")), sku(c.find("sku")), quantity(c.find("quantity")),
          lot_id(c.find("lot_id")), serial_number(c.find("serial_number")) {}
};

SqlResult<core::CartonItem> read_carton_item(const Statement& row, const CartonItemColumns& c) {
    constexpr std::string_view t = kCartonItemTable;
    core::CartonItem i;
    VELMORA_TRY(i.id, uuid_at(row, c.id, t, "id"));
    VELMORA_TRY(i.carton_id, uuid_at(row, c.carton_id, t, "carton_id"));
    VELMORA_TRY(i.sku, text_at(row, c.sku, "sku"));
    VELMORA_TRY(i.quantity, decimal_at(row, c.quantity, t, "quantity"));
    VELMORA_TRY(i.lot_id, optional_uuid_at(row, c.lot_id, t, "lot_id"));
    VELMORA_TRY(i.serial_number, optional_text_at(row, c.serial_number, "serial_number"));
    return i;
}

struct ShipColumns {
    int id, order_id, shipment_id, pack_task_id, status, carrier, service_level, tracking_number, label_url,
        shipping_cost, assigned_to, shipped_at, notes, created_at, updated_at;

    explicit ShipColumns(const ColumnLookup& c)
        : id(c.find("id")), order_id(c.find("order_id")), shipment_id(c.find("shipment_id")),
          pack_task_id(c.find("pack_task_id")), status(c.find("status")), carrier(c.find("carrier")),
          service_level(c.find("service_level")), tracking_number(c.find("tracking_number")),
          label_url(c.find("label_url")), shipping_cost(c.find("shipping_cost")), assigned_to(c.find("assigned_to")),
          shipped_at(c.find("shipped_at")), notes(c.find("notes")), created_at(c.find("created_at")),
          updated_at(c.find("updated_at")) {}
};

SqlResult<core::ShipTask> read_ship_task(const Statement& row, const ShipColumns& c) {
    constexpr std::string_view t = kShipTable;
    core::ShipTask s;
    VELMORA_TRY(s.id, uuid_at(row, c.id, t, "id"));
    VELMORA_TRY(s.order_id, uuid_at(row, c.order_id, t, "order_id"));
    VELMORA_TRY(s.shipment_id, uuid_at(row, c.shipment_id, t, "shipment_id"));
    VELMORA_TRY(s.pack_task_id, uuid_at(row, c.pack_task_id, t, "pack_task_id"));
    VELMORA_TRY(s.status, parse_text_at(row, c.status, "status", parse_ship_status_column));
    VELMORA_TRY(s.carrier, optional_text_at(row, c.carrier, "carrier"));
    VELMORA_TRY(s.service_level, optional_text_at(row, c.service_level, "service_level"));
    VELMORA_TRY(s.tracking_number, optional_text_at(row, c.tracking_number, "tracking_number"));
    VELMORA_TRY(s.label_url, optional_text_at(row, c.label_url, "label_url"));
    VELMORA_TRY(s.shipping_cost, optional_decimal_at(row, c.shipping_cost, t, "shipping_cost"));
    VELMORA_TRY(s.assigned_to, optional_text_at(row, c.assigned_to, "assigned_to"));
    VELMORA_TRY(s.shipped_at, optional_datetime_at(row, c.shipped_at, t, "shipped_at"));
    VELMORA_TRY(s.notes, optional_text_at(row, c.notes, "notes"));
    VELMORA_TRY(s.created_at, datetime_at(row, c.created_at, t, "created_at"));
    VELMORA_TRY(s.updated_at, datetime_at(row, c.updated_at, t, "updated_at"));
    return s;
}

// ---- Reads by id on a held connection --------------------------------------------------------

SqlResult<std::optional<core::Wave>> find_wave(Connection& c, const Uuid& id) {
    return read_first<WaveColumns>(c, "SELECT * FROM waves WHERE id = ?1", read_wave, id);
}
SqlResult<std::optional<core::PickTask>> find_pick_task(Connection& c, const Uuid& id) {
    return read_first<PickColumns>(c, "SELECT * FROM pick_tasks WHERE id = ?1", read_pick_task, id);
}
SqlResult<std::optional<core::PackTask>> find_pack_task(Connection& c, const Uuid& id) {
    return read_first<PackColumns>(c, "SELECT * FROM pack_tasks WHERE id = ?1", read_pack_task, id);
}
SqlResult<std::optional<core::Carton>> find_carton(Connection& c, const Uuid& id) {
    return read_first<CartonColumns>(c, "SELECT * FROM cartons WHERE id = ?1", read_carton, id);
}
SqlResult<std::optional<core::CartonItem>> find_carton_item(Connection& c, const Uuid& id) {
    return read_first<CartonItemColumns>(c, "SELECT * FROM carton_items WHERE id = ?1", read_carton_item, id);
}
SqlResult<std::optional<core::ShipTask>> find_ship_task(Connection& c, const Uuid& id) {
    return read_first<ShipColumns>(c, "SELECT * FROM ship_tasks WHERE id = ?1", read_ship_task, id);
}

// One UPDATE of the row `id` and the row read back by `find` before COMMIT; a row that is not
// there is the operation's DatabaseError `missing`. The statement's other parameters come
// first and the id last, as every update here binds them.
template <class Find, class... Args>
auto update_and_read(const ConnectionPool& pool, Find find, std::string_view missing, std::string_view sql,
                     const Uuid& id, const Args&... args) {
    return immediate_write(pool, [&](Connection& c) {
        using Record = typename std::invoke_result_t<Find&, Connection&, const Uuid&>::value_type::value_type;
        if (auto r = run_with(c, sql, args..., id); !r) return SqlResult<Record>(std::unexpected(std::move(r.error())));
        return read_back(find(c, id), missing);
    });
}

// A list statement: " WHERE 1=1" and one bound " AND <column> = ?" per present filter field.
struct ListQuery {
    std::string sql;
    SqlParams params;

    explicit ListQuery(std::string head) : sql(std::move(head)) {}

    template <class T>
    void where(const char* condition, const std::optional<T>& value) {
        if (!value) return;
        sql += condition;
        if constexpr (std::is_same_v<T, Uuid>) params.emplace_back(value->to_string());
        else if constexpr (std::is_same_v<T, std::int32_t>) params.emplace_back(std::int64_t{*value});
        else params.emplace_back(std::string(*value));
    }
    // The entity's fixed order and, when given, the limit written into the text.
    void finish(std::string_view order_by, std::optional<std::uint32_t> limit) {
        sql += order_by;
        if (limit) sql += " LIMIT " + std::to_string(*limit);
    }
};

template <class Cols, class Read>
auto list_rows(const ConnectionPool& pool, const ListQuery& q, Read read) {
    return plain_read(pool, [&](Connection& c) -> SqlResult<std::vector<RowRecord<Read, Cols>>> {
        VELMORA_TRY(Statement st, c.prepare_bound(q.sql, q.params));
        return read_all<Cols>(st, read);
    });
}

template <class T>
std::optional<std::string> status_text_of(const std::optional<T>& status, std::string_view (*text)(T) noexcept) {
    if (!status) return std::nullopt;
    return std::string(text(*status));
}

// The pack and ship task lists: by order, then status, oldest first.
template <class Cols, class Filter, class Status, class Read>
auto list_by_order(const ConnectionPool& pool, std::string_view table, const Filter& filter,
                   std::string_view (*text)(Status) noexcept, Read read) {
    ListQuery q("SELECT * FROM " + std::string(table) + " WHERE 1=1");
    q.where(" AND order_id = ?", filter.order_id);
    q.where(" AND status = ?", status_text_of(filter.status, text));
    q.finish(" ORDER BY created_at", filter.limit);
    return list_rows<Cols>(pool, q, read);
}

// Counts filter on the status alone, whatever else the filter holds.
template <class Status, class Text>
Result<std::int64_t> count_by_status(const ConnectionPool& pool, std::string_view table,
                                     const std::optional<Status>& status, Text text_of) {
    std::string sql = "SELECT COUNT(*) FROM " + std::string(table) + " WHERE 1=1";
    SqlParams params;
    if (status) {
        sql += " AND status = ?";
        params.emplace_back(std::string(text_of(*status)));
    }
    return plain_read(pool, [&](Connection& c) { return count_rows(c, sql, params); });
}

// The location an order item is picked from when no pickable location of the warehouse holds
// its SKU.
constexpr std::int32_t kFallbackPickLocation = 1;

// The first pickable location of the warehouse that holds the SKU. Only "no such location"
// falls back; a failing lookup (a busy or broken database) is returned, so a pick is never
// sent to location 1 because the database could not be read.
SqlResult<std::int32_t> pick_location(Connection& c, std::int32_t warehouse_id, std::string_view sku) {
    static constexpr std::string_view kLookup = R"(SELECT l.id FROM locations l
                     JOIN location_inventory li ON l.id = li.location_id
                     WHERE l.warehouse_id = ?1 AND li.sku = ?2 AND l.is_pickable = 1
                     LIMIT 1)";
    VELMORA_TRY(Statement st, prepare_with(c, kLookup, warehouse_id, sku));
    VELMORA_TRY(const bool has_row, st.step());
    if (!has_row) return kFallbackPickLocation;
    return read_int32_column(st, 0);
}

// A pending pick task made from `in`, read back before COMMIT; no row is DatabaseError
// "Failed to create pick".
SqlResult<core::PickTask> insert_pick_task(Connection& c, const core::CreatePickTaskInput& in) {
    const Timestamp now = Timestamp::now();
    const Uuid id = Uuid::new_v4();
    VELMORA_CHECK(run_with(c, R"(INSERT INTO pick_tasks (id, wave_id, order_id, order_item_id, warehouse_id, status, sku, product_name,
         source_location_id, quantity_requested, lot_id, serial_number, priority, notes, created_at, updated_at)
         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15))",
                           id, in.wave_id, in.order_id, in.order_item_id, in.warehouse_id,
                           core::pick_status_text(PickStatus::Pending), in.sku, in.product_name,
                           in.source_location_id, in.quantity_requested, in.lot_id, in.serial_number,
                           in.priority.value_or(0), in.notes, now));
    return read_back(find_pick_task(c, id), "Failed to create pick");
}

// The pick task of each item of the order, in item order, each from pick_location; every
// item is read before the first task is written.
SqlResult<std::vector<core::CreatePickTaskInput>> order_pick_inputs(Connection& c, const Uuid& order_id,
                                                                    std::int32_t warehouse_id) {
    VELMORA_TRY(Statement items,
                prepare_with(c, "SELECT id, sku, name, quantity FROM order_items WHERE order_id = ?1", order_id));
    std::vector<core::CreatePickTaskInput> out;
    for (;;) {
        VELMORA_TRY(const bool has_row, items.step());
        if (!has_row) break;
        VELMORA_TRY(const std::string item_id, items.get_text(0));
        VELMORA_TRY(std::string sku, items.get_text(1));
        VELMORA_TRY(std::optional<std::string> name, items.get_optional_text(2));
        VELMORA_TRY(const std::int32_t quantity, read_int32_column(items, 3));
        VELMORA_TRY(const std::int32_t location, pick_location(c, warehouse_id, sku));
        VELMORA_TRY(const Uuid item, to_sql_result(parse_uuid_text(item_id, "order_item", "id")));
        out.push_back(core::CreatePickTaskInput{.order_id = order_id,
                                                .order_item_id = item,
                                                .warehouse_id = warehouse_id,
                                                .sku = std::move(sku),
                                                .product_name = std::move(name),
                                                .source_location_id = location,
                                                .quantity_requested = Decimal::from_int64(quantity)});
    }
    return out;
}

SqlResult<core::Wave> insert_wave(Connection& c, const core::CreateWaveInput& input) {
    const Timestamp now = Timestamp::now();
    const Uuid id = Uuid::new_v4();
    const std::string number = core::generate_wave_number();
    VELMORA_CHECK(run_with(c, R"(INSERT INTO waves (id, wave_number, warehouse_id, status, order_count, priority, notes, created_by, created_at, updated_at)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9))",
                           id, number, input.warehouse_id, core::wave_status_text(core::WaveStatus::Draft),
                           static_cast<std::int64_t>(input.order_ids.size()), input.priority.value_or(0), input.notes,
                           input.created_by, now));
    for (const Uuid& order_id : input.order_ids) {
        VELMORA_CHECK(run_with(c, "INSERT INTO wave_orders (wave_id, order_id) VALUES (?1, ?2)", id, order_id));
    }
    return read_back(find_wave(c, id), "Failed to create wave");
}

}  // namespace

// ---- Public readers ------------------------------------------------------------------------------

SqlResult<core::Wave> map_wave_row(const Statement& row) { return read_wave(row, WaveColumns(ColumnLookup(row))); }
SqlResult<core::PickTask> map_pick_task_row(const Statement& row) {
    return read_pick_task(row, PickColumns(ColumnLookup(row)));
}
SqlResult<core::PackTask> map_pack_task_row(const Statement& row) {
    return read_pack_task(row, PackColumns(ColumnLookup(row)));
}
SqlResult<core::Carton> map_carton_row(const Statement& row) { return read_carton(row, CartonColumns(ColumnLookup(row))); }
SqlResult<core::CartonItem> map_carton_item_row(const Statement& row) {
    return read_carton_item(row, CartonItemColumns(ColumnLookup(row)));
}
SqlResult<core::ShipTask> map_ship_task_row(const Statement& row) {
    return read_ship_task(row, ShipColumns(ColumnLookup(row)));
}

SqlResult<core::PickTask> read_pick_task_in_tx(Connection& conn, const Uuid& id) {
    return require_row(find_pick_task(conn, id));
}

// ---- Waves ---------------------------------------------------------------------------------------

Result<core::Wave> FulfillmentRepository::create_wave(const core::CreateWaveInput& input) const {
    // The wave and its links commit together: a refused link leaves no wave behind.
    return immediate_write(pool_, [&](Connection& c) { return insert_wave(c, input); });
}

Result<std::optional<core::Wave>> FulfillmentRepository::get_wave(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_wave(c, id); });
}

Result<std::optional<core::Wave>> FulfillmentRepository::get_wave_by_number(std::string_view wave_number) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_first<WaveColumns>(c, "SELECT * FROM waves WHERE wave_number = ?1", read_wave, wave_number);
    });
}

Result<std::vector<core::Wave>> FulfillmentRepository::list_waves(const core::WaveFilter& filter) const {
    ListQuery q("SELECT * FROM waves WHERE 1=1");
    q.where(" AND warehouse_id = ?", filter.warehouse_id);
    q.where(" AND status = ?", status_text_of(filter.status, core::wave_status_text));
    q.finish(" ORDER BY priority DESC, created_at DESC", filter.limit);
    return list_rows<WaveColumns>(pool_, q, read_wave);
}

Result<core::Wave> FulfillmentRepository::release_wave(const Uuid& id) const {
    return update_and_read(pool_, find_wave, "Failed to release wave",
                           "UPDATE waves SET status = ?1, started_at = ?2 WHERE id = ?3 AND status = 'draft'", id,
                           core::wave_status_text(core::WaveStatus::Released), Timestamp::now());
}

Result<core::Wave> FulfillmentRepository::complete_wave(const Uuid& id) const {
    return update_and_read(pool_, find_wave, "Failed to complete wave",
                           "UPDATE waves SET status = ?1, completed_at = ?2 WHERE id = ?3", id,
                           core::wave_status_text(core::WaveStatus::Completed), Timestamp::now());
}

Result<core::Wave> FulfillmentRepository::cancel_wave(const Uuid& id) const {
    return update_and_read(pool_, find_wave, "Failed to cancel wave", "UPDATE waves SET status = ?1 WHERE id = ?2", id,
                           core::wave_status_text(core::WaveStatus::Cancelled));
}

Result<std::vector<Uuid>> FulfillmentRepository::get_wave_orders(const Uuid& wave_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<std::vector<Uuid>> {
        VELMORA_TRY(Statement st, prepare_with(c, "SELECT order_id FROM wave_orders WHERE wave_id = ?1", wave_id));
        std::vector<Uuid> out;
        for (;;) {
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) break;
            VELMORA_TRY(const std::string text, st.get_text(0));
            VELMORA_TRY(Uuid id, to_sql_result(parse_uuid_text(text, "wave_order", "order_id")));
            out.push_back(id);
        }
        return out;
    });
}

Result<std::int64_t> FulfillmentRepository::count_waves(const core::WaveFilter& filter) const {
    return count_by_status(pool_, "waves", filter.status, core::wave_status_text);
}

// ---- Pick tasks ----------------------------------------------------------------------------------

Result<core::PickTask> FulfillmentRepository::create_pick_task(const core::CreatePickTaskInput& in) const {
    return immediate_write(pool_, [&](Connection& c) { return insert_pick_task(c, in); });
}

Result<std::optional<core::PickTask>> FulfillmentRepository::get_pick_task(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_pick_task(c, id); });
}

Result<std::vector<core::PickTask>> FulfillmentRepository::list_pick_tasks(const core::PickTaskFilter& filter) const {
    ListQuery q("SELECT * FROM pick_tasks WHERE 1=1");
    q.where(" AND warehouse_id = ?", filter.warehouse_id);
    q.where(" AND wave_id = ?", filter.wave_id);
    q.where(" AND order_id = ?", filter.order_id);
    q.where(" AND status = ?", status_text_of(filter.status, core::pick_status_text));
    q.where(" AND assigned_to = ?", filter.assigned_to);
    q.finish(" ORDER BY priority DESC, pick_sequence", filter.limit);
    return list_rows<PickColumns>(pool_, q, read_pick_task);
}

Result<core::PickTask> FulfillmentRepository::assign_pick_task(const Uuid& id, std::string_view assigned_to) const {
    return update_and_read(pool_, find_pick_task, "Failed to assign pick",
                           "UPDATE pick_tasks SET assigned_to = ?1, status = ?2 WHERE id = ?3", id, assigned_to,
                           core::pick_status_text(PickStatus::Assigned));
}

Result<core::PickTask> FulfillmentRepository::start_pick_task(const Uuid& id) const {
    return update_and_read(pool_, find_pick_task, "Failed to start pick",
                           "UPDATE pick_tasks SET status = ?1, started_at = ?2 WHERE id = ?3", id,
                           core::pick_status_text(PickStatus::InProgress), Timestamp::now());
}

Result<core::PickTask> FulfillmentRepository::complete_pick_task(const core::CompletePickTaskInput& in) const {
    // Fixed before the first attempt, so every retry writes the same values.
    const Timestamp now = Timestamp::now();
    const Decimal quantity_short = in.quantity_short.value_or(Decimal());
    const PickStatus next = quantity_short.is_positive() ? PickStatus::Short : PickStatus::Completed;
    // BEGIN IMMEDIATE holds the write lock from the status check on: of two completions of one
    // task only the first moves the wave's counter.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<core::PickTask> {
        PickStatus status{};
        Decimal requested;
        {
            VELMORA_TRY(Statement st, prepare_with(c, "SELECT status, quantity_requested FROM pick_tasks WHERE id = ?1",
                                                   in.pick_task_id));
            VELMORA_TRY(const bool has_row, st.step());
            if (!has_row) return unexpected_error(CommerceError::not_found());
            VELMORA_TRY(status, parse_text_at(st, 0, "status", parse_pick_status_column));
            VELMORA_TRY(requested, read_decimal_column(st, 1, kPickTable, "quantity_requested"));
        }
        if (status == PickStatus::Completed || status == PickStatus::Short) {
            return read_pick_task_in_tx(c, in.pick_task_id);
        }
        if (status == PickStatus::Cancelled) {
            return unexpected_error(CommerceError::validation("Cannot complete a cancelled pick task"));
        }
        if (in.quantity_picked > requested) {
            return unexpected_error(CommerceError::validation(
                "Cannot pick " + in.quantity_picked.to_string() + " of pick task " + in.pick_task_id.to_string() +
                ": only " + requested.to_string() + " were requested"));
        }
        VELMORA_CHECK(run_with(c, R"(UPDATE pick_tasks SET status = ?1, quantity_picked = ?2, quantity_short = ?3,
                 lot_id = COALESCE(?4, lot_id), serial_number = COALESCE(?5, serial_number),
                 completed_at = ?6 WHERE id = ?7)",
                               core::pick_status_text(next), in.quantity_picked, quantity_short, in.lot_id,
                               in.serial_number, now, in.pick_task_id));
        VELMORA_TRY(core::PickTask task, read_pick_task_in_tx(c, in.pick_task_id));
        if (task.wave_id) {
            VELMORA_CHECK(run_with(c, "UPDATE waves SET completed_pick_count = completed_pick_count + 1 WHERE id = ?1",
                                   *task.wave_id));
            VELMORA_CHECK(check_raised_counter_at<std::int32_t>(
                c, "SELECT completed_pick_count FROM waves WHERE id = ?1", "completed_pick_count", *task.wave_id));
        }
        return task;
    });
}

Result<core::PickTask> FulfillmentRepository::report_pick_short(const Uuid& id, const Decimal& quantity_short,
                                                                std::string_view notes) const {
    return update_and_read(pool_, find_pick_task, "Failed to report short",
                           "UPDATE pick_tasks SET status = ?1, quantity_short = ?2, notes = ?3 WHERE id = ?4", id,
                           core::pick_status_text(PickStatus::Short), quantity_short, notes);
}

Result<core::PickTask> FulfillmentRepository::cancel_pick_task(const Uuid& id) const {
    return update_and_read(pool_, find_pick_task, "Failed to cancel pick",
                           "UPDATE pick_tasks SET status = ?1 WHERE id = ?2", id,
                           core::pick_status_text(PickStatus::Cancelled));
}

Result<std::vector<core::PickTask>> FulfillmentRepository::get_order_pick_tasks(const Uuid& order_id) const {
    return list_pick_tasks(core::PickTaskFilter{.order_id = order_id});
}

Result<std::vector<core::PickTask>> FulfillmentRepository::get_wave_pick_tasks(const Uuid& wave_id) const {
    return list_pick_tasks(core::PickTaskFilter{.wave_id = wave_id});
}

Result<std::int64_t> FulfillmentRepository::count_pick_tasks(const core::PickTaskFilter& filter) const {
    return count_by_status(pool_, "pick_tasks", filter.status, core::pick_status_text);
}

// ---- Pack tasks and cartons ----------------------------------------------------------------------

Result<core::PackTask> FulfillmentRepository::create_pack_task(const core::CreatePackTaskInput& in) const {
    const Timestamp now = Timestamp::now();
    const Uuid id = Uuid::new_v4();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<core::PackTask> {
        VELMORA_CHECK(run_with(c, R"(INSERT INTO pack_tasks (id, order_id, status, notes, created_at, updated_at)
             VALUES (?1, ?2, ?3, ?4, ?5, ?5))",
                               id, in.order_id, core::pack_status_text(core::PackStatus::Pending), in.notes, now));
        return read_back(find_pack_task(c, id), "Failed to create pack");
    });
}

Result<std::optional<core::PackTask>> FulfillmentRepository::get_pack_task(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_pack_task(c, id); });
}

Result<std::vector<core::PackTask>> FulfillmentRepository::list_pack_tasks(const core::PackTaskFilter& filter) const {
    return list_by_order<PackColumns>(pool_, "pack_tasks", filter, core::pack_status_text, read_pack_task);
}

Result<core::PackTask> FulfillmentRepository::assign_pack_task(const Uuid& id, std::string_view assigned_to) const {
    return update_and_read(pool_, find_pack_task, "Failed to assign pack",
                           "UPDATE pack_tasks SET assigned_to = ?1 WHERE id = ?2", id, assigned_to);
}

Result<core::PackTask> FulfillmentRepository::start_pack_task(const Uuid& id) const {
    return update_and_read(pool_, find_pack_task, "Failed to start pack",
                           "UPDATE pack_tasks SET status = ?1, started_at = ?2 WHERE id = ?3", id,
                           core::pack_status_text(core::PackStatus::InProgress), Timestamp::now());
}

Result<core::PackTask> FulfillmentRepository::complete_pack_task(const Uuid& id) const {
    return update_and_read(pool_, find_pack_task, "Failed to complete pack",
                           "UPDATE pack_tasks SET status = ?1, completed_at = ?2 WHERE id = ?3", id,
                           core::pack_status_text(core::PackStatus::Completed), Timestamp::now());
}

Result<core::Carton> FulfillmentRepository::create_carton(const core::CreateCartonInput& in) const {
    const Timestamp now = Timestamp::now();
    const Uuid id = Uuid::new_v4();
    const std::string number = core::generate_carton_number();
    // The carton and its count commit together: no uncounted carton, no count without one.
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<core::Carton> {
        VELMORA_CHECK(run_with(c, R"(INSERT INTO cartons (id, pack_task_id, carton_number, package_type, weight_kg, length_cm, width_cm, height_cm, created_at)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9))",
                               id, in.pack_task_id, number, core::package_type_text(in.package_type), in.weight_kg,
                               in.length_cm, in.width_cm, in.height_cm, now));
        VELMORA_CHECK(
            run_with(c, "UPDATE pack_tasks SET carton_count = carton_count + 1 WHERE id = ?1", in.pack_task_id));
        VELMORA_CHECK(check_raised_counter_at<std::int32_t>(c, "SELECT carton_count FROM pack_tasks WHERE id = ?1",
                                                            "carton_count", in.pack_task_id));
        return read_back(find_carton(c, id), "Failed to create carton");
    });
}

Result<core::CartonItem> FulfillmentRepository::add_carton_item(const core::AddCartonItemInput& in) const {
    const Uuid id = Uuid::new_v4();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<core::CartonItem> {
        VELMORA_CHECK(run_with(c, R"(INSERT INTO carton_items (id, carton_id, sku, quantity, lot_id, serial_number)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6))",
                               id, in.carton_id, in.sku, in.quantity, in.lot_id, in.serial_number));
        return read_back(find_carton_item(c, id), "Failed to create carton item");
    });
}

Result<std::vector<core::Carton>> FulfillmentRepository::get_pack_task_cartons(const Uuid& pack_task_id) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_all<CartonColumns>(c, "SELECT * FROM cartons WHERE pack_task_id = ?1", read_carton, pack_task_id);
    });
}

Result<std::vector<core::CartonItem>> FulfillmentRepository::get_carton_items(const Uuid& carton_id) const {
    return plain_read(pool_, [&](Connection& c) {
        return read_all<CartonItemColumns>(c, "SELECT * FROM carton_items WHERE carton_id = ?1", read_carton_item,
                                           carton_id);
    });
}

Result<core::Carton> FulfillmentRepository::mark_carton_label_printed(const Uuid& carton_id) const {
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<core::Carton> {
        VELMORA_CHECK(run_with(c, "UPDATE cartons SET label_printed = 1 WHERE id = ?1", carton_id));
        return require_row(find_carton(c, carton_id));
    });
}

Result<core::PackTask> FulfillmentRepository::cancel_pack_task(const Uuid& id) const {
    return update_and_read(pool_, find_pack_task, "Failed to cancel pack",
                           "UPDATE pack_tasks SET status = ?1 WHERE id = ?2", id,
                           core::pack_status_text(core::PackStatus::Cancelled));
}

Result<std::int64_t> FulfillmentRepository::count_pack_tasks(const core::PackTaskFilter& filter) const {
    return count_by_status(pool_, "pack_tasks", filter.status, core::pack_status_text);
}

// ---- Ship tasks ----------------------------------------------------------------------------------

Result<core::ShipTask> FulfillmentRepository::create_ship_task(const core::CreateShipTaskInput& in) const {
    const Timestamp now = Timestamp::now();
    const Uuid id = Uuid::new_v4();
    return immediate_write(pool_, [&](Connection& c) -> SqlResult<core::ShipTask> {
        VELMORA_CHECK(run_with(c, R"(INSERT INTO ship_tasks (id, order_id, shipment_id, pack_task_id, status, carrier, service_level, notes, created_at, updated_at)
             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9))",
                               id, in.order_id, in.shipment_id, in.pack_task_id,
                               core::ship_status_text(core::ShipStatus::Pending), in.carrier, in.service_level,
                               in.notes, now));
        return read_back(find_ship_task(c, id), "Failed to create ship task");
    });
}

Result<std::optional<core::ShipTask>> FulfillmentRepository::get_ship_task(const Uuid& id) const {
    return plain_read(pool_, [&](Connection& c) { return find_ship_task(c, id); });
}

Result<std::vector<core::ShipTask>> FulfillmentRepository::list_ship_tasks(const core::ShipTaskFilter& filter) const {
    return list_by_order<ShipColumns>(pool_, "ship_tasks", filter, core::ship_status_text, read_ship_task);
}

Result<core::ShipTask> FulfillmentRepository::assign_ship_task(const Uuid& id, std::string_view assigned_to) const {
    return update_and_read(pool_, find_ship_task, "Failed to assign ship",
                           "UPDATE ship_tasks SET assigned_to = ?1 WHERE id = ?2", id, assigned_to);
}

Result<core::ShipTask> FulfillmentRepository::update_ship_task_label(const Uuid& id, std::string_view label_url) const {
    return update_and_read(pool_, find_ship_task, "Failed to update ship",
                           "UPDATE ship_tasks SET status = ?1, label_url = ?2 WHERE id = ?3", id,
                           core::ship_status_text(core::ShipStatus::LabelPrinted), label_url);
}

Result<core::ShipTask> FulfillmentRepository::complete_ship_task(const core::CompleteShipTaskInput& in) const {
    return update_and_read(
        pool_, find_ship_task, "Failed to complete ship",
        "UPDATE ship_tasks SET status = ?1, tracking_number = ?2, shipping_cost = ?3, shipped_at = ?4 WHERE id = ?5",
        in.ship_task_id, core::ship_status_text(core::ShipStatus::Shipped), in.tracking_number, in.shipping_cost,
        Timestamp::now());
}

Result<core::ShipTask> FulfillmentRepository::cancel_ship_task(const Uuid& id) const {
    return update_and_read(pool_, find_ship_task, "Failed to cancel ship",
                           "UPDATE ship_tasks SET status = ?1 WHERE id = ?2", id,
                           core::ship_status_text(core::ShipStatus::Cancelled));
}

Result<std::int64_t> FulfillmentRepository::count_ship_tasks(const core::ShipTaskFilter& filter) const {
    return count_by_status(pool_, "ship_tasks", filter.status, core::ship_status_text);
}

// ---- Orders --------------------------------------------------------------------------------------

Result<std::vector<core::PickTask>> FulfillmentRepository::generate_order_pick_tasks(const Uuid& order_id,
                                                                                     std::int32_t warehouse_id) const {
    // The items, their locations and every task in one write transaction: a refused task
    // leaves none of the order's tasks behind.
    return write_transaction(pool_, [&](Connection& c) -> SqlResult<std::vector<core::PickTask>> {
        VELMORA_TRY(const std::vector<core::CreatePickTaskInput> inputs, order_pick_inputs(c, order_id, warehouse_id));
        std::vector<core::PickTask> tasks;
        tasks.reserve(inputs.size());
        for (const core::CreatePickTaskInput& input : inputs) {
            VELMORA_TRY(core::PickTask task, insert_pick_task(c, input));
            tasks.push_back(std::move(task));
        }
        return tasks;
    });
}

namespace {

const std::string kCountOpenPicks =
    "SELECT COUNT(*) FROM pick_tasks WHERE order_id = ?1 AND status NOT IN ('completed', 'short', 'cancelled')";
const std::string kCountDonePacks = "SELECT COUNT(*) FROM pack_tasks WHERE order_id = ?1 AND status = 'completed'";

}  // namespace

Result<bool> FulfillmentRepository::is_order_picked(const Uuid& order_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<bool> {
        VELMORA_TRY(const std::int64_t open, count_rows(c, kCountOpenPicks, SqlParams{order_id.to_string()}));
        return open == 0;
    });
}

Result<bool> FulfillmentRepository::is_order_packed(const Uuid& order_id) const {
    return plain_read(pool_, [&](Connection& c) -> SqlResult<bool> {
        VELMORA_TRY(const std::int64_t done, count_rows(c, kCountDonePacks, SqlParams{order_id.to_string()}));
        return done > 0;
    });
}

// ---- Batches -------------------------------------------------------------------------------------

Result<core::BatchResult<core::Wave>> FulfillmentRepository::create_waves_batch(
    const std::vector<core::CreateWaveInput>& inputs) const {
    return per_item_batch<core::Wave>(
        inputs, kNoBatchId, [&](const core::CreateWaveInput& input) { return create_wave(input); },
        BatchSizeLimit::None);
}

Result<std::vector<core::PickTask>> FulfillmentRepository::get_pick_tasks_by_ids(const std::vector<Uuid>& ids) const {
    std::vector<core::PickTask> out;
    for (const Uuid& id : ids) {
        VELMORA_TRY(std::optional<core::PickTask> task, get_pick_task(id));
        if (task) out.push_back(std::move(*task));
    }
    return out;
}

}  // namespace velmora::db
