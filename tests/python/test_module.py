# The module's surface (registration order, class frame, docstrings and text signatures, the
# three module functions) and the binding frame underneath every domain API: argument matching,
# extraction, getters and setters, borrows, the state lock, failures and converters. The frame
# is driven through `_velmora_frame_probe`, a test-only module in the same shared object.
import importlib.machinery
import importlib.util
import math
import os
import subprocess
import sys
import types
import weakref
from collections.abc import Sequence

import pytest

import velmora_embedded as ve
from file_layer_support import temporaries_in

CLASS_ORDER = [
    # the module's entry class
    "Commerce",
    # sync runtime and its eleven result classes
    "SyncRuntime", "SyncEvent", "SyncStatus", "SyncRemoteHead", "SyncAcknowledgement",
    "SyncRejection", "SyncPushResult", "SyncConfirmation", "SyncDeadLetter", "SyncPullResult",
    "SyncSnapshot", "SyncFullSyncResult",
    # customers
    "Customers", "Customer",
    # orders
    "Orders", "Order", "OrderItem", "CreateOrderItemInput",
    # products
    "Products", "Product", "ProductVariant", "CreateProductVariantInput",
    # custom objects
    "CustomObjectsApi", "CustomObjectType", "CustomFieldDefinition", "CustomFieldDefinitionInput",
    "CustomObject",
    # inventory
    "Inventory", "InventoryItem", "StockLevel", "Reservation",
    # returns
    "Returns", "Return", "CreateReturnItemInput",
    # gift cards
    "GiftCards", "GiftCard", "GiftCardTransaction",
    # store credit
    "StoreCredits", "StoreCredit", "StoreCreditTransaction",
    # reviews
    "Reviews", "Review", "ReviewSummary",
    # wishlists
    "Wishlists", "Wishlist", "WishlistItem",
    # segments
    "Segments", "Segment", "SegmentRule", "SegmentRuleInput", "SegmentMembership",
    # loyalty
    "Loyalty", "LoyaltyProgram", "LoyaltyTier", "LoyaltyTierInput", "LoyaltyAccount",
    "LoyaltyTransaction", "Reward",
    # payments
    "Payments", "Payment", "Refund",
    # shipments
    "Shipments", "Shipment",
    # warranties
    "Warranties", "Warranty", "WarrantyClaim",
    # purchasing
    "PurchaseOrders", "Supplier", "PurchaseOrder",
    # invoices
    "Invoices", "Invoice",
    # bills of materials
    "BomApi", "Bom", "BomComponent",
    # work orders
    "WorkOrders", "WorkOrder",
    # carts and checkout
    "Carts", "Cart", "CartItem", "CartAddress", "AddCartItemInput", "ShippingRate",
    "CheckoutResult",
    # analytics
    "Analytics", "SalesSummary", "RevenueByPeriod", "TopProduct", "ProductPerformance",
    "CustomerMetrics", "TopCustomer", "InventoryHealth", "LowStockItem", "InventoryMovement",
    "OrderStatusBreakdown", "FulfillmentMetrics", "ReturnMetrics", "DemandForecast",
    "RevenueForecast",
    # currency
    "CurrencyOperations", "ExchangeRate", "ConversionResult", "StoreCurrencySettings",
    "SetExchangeRateInput",
    # subscriptions
    "Subscriptions", "SubscriptionPlan", "Subscription", "BillingCycle", "SubscriptionEvent",
    # promotions
    "PromotionsApi", "Promotion", "Coupon", "ApplyPromotionsResult", "AppliedPromotion",
    "PromotionUsage",
    # tax
    "TaxApi", "TaxJurisdiction", "TaxRate", "TaxExemption", "TaxSettings", "TaxCalculationResult",
    "UsStateTaxInfo", "EuVatInfo", "CanadianTaxInfo",
    # quality
    "QualityApi", "Inspection", "NonConformance", "QualityHold",
    # lots
    "LotsApi", "Lot",
    # serial numbers
    "SerialsApi", "SerialNumber",
    # warehouses
    "WarehouseApi", "Warehouse", "WarehouseLocation",
    # receiving
    "ReceivingApi", "Receipt", "ReceiptLine",
    # fulfillment
    "FulfillmentApi", "Wave", "PickTask",
    # accounts payable
    "AccountsPayableApi", "Bill", "ApAgingSummary",
    # accounts receivable
    "AccountsReceivableApi", "ArAgingSummary", "CreditMemo",
    # cost accounting
    "CostAccountingApi", "ItemCost", "InventoryValuation",
    # customer credit
    "CreditApi", "CreditAccount", "CreditCheckResult",
    # backorders
    "BackorderApi", "Backorder", "BackorderSummary",
    # general ledger
    "GeneralLedgerApi", "GlAccount", "JournalEntry", "TrialBalance", "GlPeriod", "RevaluationLine",
    "RevaluationResult", "CloseMonthStep", "CloseMonthReport", "ThreeWayMatchLine",
    "ThreeWayMatchResult",
    # fixed assets
    "FixedAssets", "FixedAsset", "AssetDisposal", "DepreciationEntry", "DepreciationSchedule",
    # revenue recognition
    "RevenueRecognition", "RevenueContract", "PerformanceObligation", "PerformanceObligationInput",
    "RevenueScheduleEntry", "RevenueSchedule",
    # cycle counts
    "CycleCounts", "CycleCount", "CycleCountLine", "CycleCountLineInput",
    "RecordCycleCountLineInput",
    # prepayments
    "Prepayments", "Prepayment", "PrepaymentApplication",
    # vendor credits
    "VendorCredits", "VendorCredit", "VendorCreditApplication",
    # price schedules
    "PriceSchedules", "PriceSchedule", "PriceScheduleEntry",
    # price levels
    "PriceLevels", "PriceLevel", "PriceLevelEntry",
    # transfer orders
    "TransferOrders", "TransferOrder", "TransferOrderItem", "TransferOrderItemInput",
    # production batches
    "ProductionBatches", "ProductionBatch",
    # supplier SKUs
    "SupplierSkus", "SupplierSku", "SupplierSkuBulkItemInput",
    # inbound shipments
    "InboundShipments", "InboundShipment", "InboundShipmentItem", "InboundShipmentItemInput",
    # vector search
    "VectorSearch", "ProductSearchResult", "CustomerSearchResult", "EmbeddingStats",
    # activity log
    "ActivityLogs", "ActivityLogEntry",
    # channels
    "Channels", "Channel", "ChannelProductMapping", "ChannelProductSyncItem",
    # companies
    "Companies", "Company", "CompanyShippingAddress", "CompanyPriceOverride", "Contact",
    # units of measure
    "UnitClass", "UnitOfMeasure", "UnitConversionRule", "UnitsOfMeasure",
    # shipping zones
    "ShippingZones", "ShippingZone", "ShippingCondition", "ZoneShippingMethod", "ZoneShippingRate",
    # stock snapshots
    "CaptureStockLineInput", "StockSnapshotLine", "StockSnapshot", "StockSnapshots",
    # print stations
    "PrintStations", "PrintStation", "PairStationResult", "PrintJob",
    # integration mappings
    "IntegrationMappings", "IntegrationMapping", "CreateIntegrationMappingInput",
    # integration field mappings
    "IntegrationFieldMappings", "IntegrationFieldMapping", "NewIntegrationFieldMapping",
    # payment obligations
    "PaymentObligation", "PaymentObligationDashboard", "PaymentObligations",
    # order intake
    "Purgatory", "PurgatoryOrder", "PurgatoryLineItem", "IngestLineItemInput",
    # topology snapshots
    "TopologySnapshots", "TopologySnapshot",
    # vendor returns
    "VendorReturns", "VendorReturn", "VendorReturnItem", "VendorReturnItemInput",
    # fraud screening
    "Fraud", "FraudSignalInput", "FraudSignal", "FraudAssessment", "FraudRule",
    # search configuration
    "SearchFieldInput", "FacetConfigInput", "SynonymGroupInput", "BoostRuleInput", "SearchField",
    "FacetConfig", "SynonymGroup", "BoostRule", "SearchConfig", "SearchConfigs",
    # agent registry
    "AgentIdentity", "AgentFeedback", "FeedbackSummary", "AgentValidationRequest",
    "AgentValidationResponse", "AgentValidationStatus", "ValidationSummary", "Erc8004",
]

CONSTRUCTOR_SIGNATURES = [
    ("AddCartItemInput", "(sku, name, quantity, unit_price, product_id=None, variant_id=None, description=None, image_url=None, original_price=None, weight=None, requires_shipping=None)"),
    ("BoostRuleInput", "(field, value_match, boost_factor)"),
    ("CaptureStockLineInput", "(product_id, sku, quantity_on_hand, quantity_available, location=None)"),
    ("CartAddress", "(first_name, last_name, line1, city, postal_code, country, company=None, line2=None, state=None, phone=None, email=None)"),
    ("ChannelProductSyncItem", "(channel_sku, product_id=None, internal_sku=None, delete=False)"),
    ("Commerce", "(db_path)"),
    ("CreateIntegrationMappingInput", "(integration, mapping_group, field_name, external_value, internal_value)"),
    ("CreateOrderItemInput", "(sku, name, quantity, unit_price, product_id=None, variant_id=None)"),
    ("CreateProductVariantInput", "(sku, price, name=None, compare_at_price=None)"),
    ("CreateReturnItemInput", "(order_item_id, quantity)"),
    ("CustomFieldDefinitionInput", "(key, field_type, required=False, list=False, description=None)"),
    ("CycleCountLineInput", "(sku, expected_quantity, lot_id=None)"),
    ("FacetConfigInput", "(field_name, display_name, facet_type=None, sort_order=None, max_values=None)"),
    ("FraudSignalInput", "(signal_type, score, details)"),
    ("InboundShipmentItemInput", "(product_id, sku, quantity_expected)"),
    ("IngestLineItemInput", "(external_sku, quantity, product_id=None)"),
    ("LoyaltyTierInput", "(name, min_points=0, multiplier=1.0, perks=...)"),
    ("NewIntegrationFieldMapping", "(integration_account, mapping_group, source_field, destination_field, template=None, transform=None, fallback=None)"),
    ("PerformanceObligationInput", "(description, allocated_amount, recognition_method, standalone_selling_price=None, recognition_start=None, recognition_end=None)"),
    ("RecordCycleCountLineInput", "(sku, counted_quantity, lot_id=None)"),
    ("SearchFieldInput", "(field_name, weight, tokenizer=None, enabled=None)"),
    ("SegmentRuleInput", "(field, operator, value)"),
    ("SetExchangeRateInput", "(base_currency, quote_currency, rate, source=None)"),
    ("ShippingCondition", "(rate, min_weight=None, max_weight=None, min_price=None, max_price=None)"),
    ("SupplierSkuBulkItemInput", "(product_id, sku, unit_cost=None)"),
    ("SyncRuntime", "(config_json)"),
    ("SynonymGroupInput", "(canonical, synonyms)"),
    ("TransferOrderItemInput", "(product_id, quantity)"),
    ("VendorReturnItemInput", "(product_id, quantity, unit_cost, reason=None)"),
]

# property of Commerce -> the API class it hands out, in the class's property order
COMMERCE_PROPERTIES = [
    ("customers", "Customers"), ("orders", "Orders"), ("products", "Products"),
    ("custom_objects", "CustomObjectsApi"), ("custom_states", "CustomObjectsApi"),
    ("inventory", "Inventory"), ("returns", "Returns"), ("gift_cards", "GiftCards"),
    ("loyalty", "Loyalty"), ("store_credits", "StoreCredits"), ("reviews", "Reviews"),
    ("wishlists", "Wishlists"), ("segments", "Segments"), ("payments", "Payments"),
    ("shipments", "Shipments"), ("warranties", "Warranties"),
    ("purchase_orders", "PurchaseOrders"), ("invoices", "Invoices"), ("bom", "BomApi"),
    ("work_orders", "WorkOrders"), ("carts", "Carts"), ("analytics", "Analytics"),
    ("currency", "CurrencyOperations"), ("subscriptions", "Subscriptions"),
    ("promotions", "PromotionsApi"), ("tax", "TaxApi"), ("quality", "QualityApi"),
    ("lots", "LotsApi"), ("serials", "SerialsApi"), ("warehouse", "WarehouseApi"),
    ("receiving", "ReceivingApi"), ("fulfillment", "FulfillmentApi"),
    ("accounts_payable", "AccountsPayableApi"), ("accounts_receivable", "AccountsReceivableApi"),
    ("cost_accounting", "CostAccountingApi"), ("credit", "CreditApi"),
    ("backorder", "BackorderApi"), ("general_ledger", "GeneralLedgerApi"),
    ("fixed_assets", "FixedAssets"), ("activity_logs", "ActivityLogs"), ("channels", "Channels"),
    ("companies", "Companies"), ("units_of_measure", "UnitsOfMeasure"),
    ("shipping_zones", "ShippingZones"), ("stock_snapshots", "StockSnapshots"),
    ("print_stations", "PrintStations"), ("integration_mappings", "IntegrationMappings"),
    ("integration_field_mappings", "IntegrationFieldMappings"),
    ("payment_obligations", "PaymentObligations"), ("purgatory", "Purgatory"),
    ("topology_snapshots", "TopologySnapshots"), ("vendor_returns", "VendorReturns"),
    ("fraud", "Fraud"), ("search_config", "SearchConfigs"), ("erc8004", "Erc8004"),
    ("revenue_recognition", "RevenueRecognition"), ("cycle_counts", "CycleCounts"),
    ("prepayments", "Prepayments"), ("vendor_credits", "VendorCredits"),
    ("price_schedules", "PriceSchedules"), ("price_levels", "PriceLevels"),
    ("transfer_orders", "TransferOrders"), ("production_batches", "ProductionBatches"),
    ("supplier_skus", "SupplierSkus"), ("inbound_shipments", "InboundShipments"),
]

UUID = "67e55044-10b1-426f-9247-bb680e5fe0c8"


def load_probe():
    loader = importlib.machinery.ExtensionFileLoader("_velmora_frame_probe", ve.__file__)
    spec = importlib.util.spec_from_loader("_velmora_frame_probe", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


probe = load_probe()


def make_record(**overrides):
    args = dict(text="a", ratio=1.5, small=-2, count=3, big=-(2**40), huge=2**64 - 1, flag=True)
    args.update(overrides)
    return probe.ProbeRecord(**args)


def raised(fn):
    with pytest.raises(BaseException) as info:
        fn()
    return info.value


def notes(exc):
    return getattr(exc, "__notes__", [])


# ---- Module initialisation and registration -------------------------------------------------


def test_all_lists_the_functions_then_the_classes_in_registration_order():
    assert ve.__all__ == ["jcs_canonicalize", "payload_plain_hash", "merkle_root"] + CLASS_ORDER
    assert len(ve.__all__) == 285
    for name in ve.__all__:
        assert getattr(ve, name).__name__ == name


def test_module_and_function_identity():
    assert ve.__doc__ == "Velmora Embedded Commerce - Local-first commerce library"
    for name in ("jcs_canonicalize", "payload_plain_hash", "merkle_root"):
        fn = getattr(ve, name)
        assert fn.__module__ == "velmora_embedded"
        assert fn.__self__ is ve


def test_import_opens_no_file_and_starts_no_thread():
    script = (
        "import os\n"
        "fds = sorted(os.listdir('/proc/self/fd')); tasks = sorted(os.listdir('/proc/self/task'))\n"
        "import velmora_embedded\n"
        "print(fds == sorted(os.listdir('/proc/self/fd')), tasks == sorted(os.listdir('/proc/self/task')))\n"
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["True", "True"]


def test_a_second_import_adds_new_functions_and_the_same_classes():
    saved = sys.modules.pop("velmora_embedded")
    try:
        again = importlib.import_module("velmora_embedded")
        assert again is not saved
        assert again.__all__ == saved.__all__
        assert again.Customer is saved.Customer and again.Commerce is saved.Commerce
        assert again.jcs_canonicalize is not saved.jcs_canonicalize
    finally:
        sys.modules["velmora_embedded"] = saved


# ---- Module functions -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, signature, doc",
    [
        (
            "jcs_canonicalize",
            "(json_str)",
            "RFC 8785 JCS canonical-form bytes for a JSON string.\n\n"
            "Returns the canonical UTF-8 byte sequence (callers SHA-256 it themselves\n"
            "when comparing against ground truth).",
        ),
        (
            "payload_plain_hash",
            "(json_str, salt=None)",
            "QOR v1.0 payload-plain hash.\n\n"
            "Equivalent to `sha256(domain.PAYLOAD_PLAIN || optional_salt || jcs(payload))`.\n"
            "Salt, when provided, must be exactly 16 bytes.",
        ),
        (
            "merkle_root",
            "(leaves)",
            "Merkle root for a list of 32-byte leaves.\n\n"
            "Returns a 32-byte digest. Each leaf must be exactly 32 bytes. An empty\n"
            "list yields the empty-tree sentinel from `velmora-crypto`.",
        ),
    ],
)
def test_module_function_texts(name, signature, doc):
    fn = getattr(ve, name)
    assert fn.__text_signature__ == signature
    assert fn.__doc__ == doc


def test_module_functions_reach_the_crypto_layer():
    assert ve.jcs_canonicalize('{"b": 1, "a": [true, null]}') == b'{"a":[true,null],"b":1}'
    assert ve.payload_plain_hash(json_str="{}") == ve.payload_plain_hash("{}", None)
    assert len(ve.payload_plain_hash("{}", bytes(16))) == 32
    assert ve.payload_plain_hash("{}", bytes(16)) != ve.payload_plain_hash("{}")
    assert len(ve.merkle_root([])) == 32
    leaf = bytes(range(32))
    assert ve.merkle_root((leaf,)) == leaf


@pytest.mark.parametrize(
    "call, kind, message",
    [
        (lambda: ve.payload_plain_hash("{}", bytes(15)), ValueError, "salt must be exactly 16 bytes, got 15"),
        (lambda: ve.merkle_root([bytes(32), b"abc"]), ValueError, "leaf 1 must be 32 bytes, got 3"),
    ],
)
def test_module_function_failures(call, kind, message):
    exc = raised(call)
    assert type(exc) is kind and str(exc) == message


def test_invalid_json_is_a_value_error_with_the_readers_message():
    exc = raised(lambda: ve.jcs_canonicalize("{"))
    assert type(exc) is ValueError and str(exc).startswith("invalid JSON: ")


# ---- Argument matching ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ve.jcs_canonicalize(), "jcs_canonicalize() missing 1 required positional argument: 'json_str'"),
        (lambda: ve.jcs_canonicalize("{}", "x"), "jcs_canonicalize() takes 1 positional argument but 2 were given"),
        (
            lambda: ve.payload_plain_hash("{}", None, 3),
            "payload_plain_hash() takes from 1 to 2 positional arguments but 3 were given",
        ),
        (lambda: ve.payload_plain_hash(json="{}"), "payload_plain_hash() got an unexpected keyword argument 'json'"),
        (
            lambda: ve.payload_plain_hash("{}", json_str="{}"),
            "payload_plain_hash() got multiple values for argument 'json_str'",
        ),
        (lambda: ve.payload_plain_hash(salt=None), "payload_plain_hash() missing 1 required positional argument: 'json_str'"),
        (lambda: ve.Commerce(), "Commerce.__new__() missing 1 required positional argument: 'db_path'"),
        (lambda: ve.Commerce(":memory:", 1), "Commerce.__new__() takes 1 positional argument but 2 were given"),
        (lambda: ve.Commerce(path=":memory:"), "Commerce.__new__() got an unexpected keyword argument 'path'"),
        (
            lambda: probe.ProbeRecord("a", 1.0, small=1),
            "ProbeRecord.__new__() missing 4 required positional arguments: 'count', 'big', 'huge', and 'flag'",
        ),
        (
            lambda: probe.ProbeRecord("a", 1.0, 1, 2, 3),
            "ProbeRecord.__new__() missing 2 required positional arguments: 'huge' and 'flag'",
        ),
        (lambda: probe.new_api().echo(), "ProbeApi.echo() missing 1 required positional argument: 'record'"),
        (lambda: probe.new_api().nest(1, 2, 3), "ProbeApi.nest() takes from 1 to 2 positional arguments but 3 were given"),
        (lambda: probe.ProbeApi.shout("a", "b"), "ProbeApi.shout() takes 1 positional argument but 2 were given"),
    ],
)
def test_argument_matching_errors(call, message):
    exc = raised(call)
    assert type(exc) is TypeError and str(exc) == message


def test_keywords_and_positions_bind_alike():
    fields = ("text", "ratio", "small", "count", "big", "huge", "flag", "maybe_text", "tags")
    by_position = probe.ProbeRecord("a", 1.5, -2, 3, 4, 5, True, "m", None, None, ["t"])
    by_keyword = probe.ProbeRecord(tags=["t"], maybe_text="m", flag=True, huge=5, big=4, count=3, small=-2,
                                   ratio=1.5, text="a")
    mixed = probe.ProbeRecord("a", 1.5, -2, 3, 4, 5, True, tags=["t"], maybe_text="m")
    for record in (by_keyword, mixed):
        assert [getattr(record, f) for f in fields] == [getattr(by_position, f) for f in fields]


# ---- Extraction -----------------------------------------------------------------------------


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Real:
    def __float__(self):
        return 2.25


class TupleLike:
    """A sequence only by registration with collections.abc.Sequence."""

    def __init__(self, *items):
        self.items = items

    def __iter__(self):
        return iter(self.items)

    def __len__(self):
        return len(self.items)


Sequence.register(TupleLike)


@pytest.mark.parametrize(
    "field, value, read",
    [
        ("text", type("Text", (str,), {})("sub"), "sub"),
        ("ratio", 5, 5.0),
        ("ratio", True, 1.0),
        ("ratio", Real(), 2.25),
        ("small", -(2**31), -(2**31)),
        ("small", 2**31 - 1, 2**31 - 1),
        ("small", True, 1),
        ("count", 2**32 - 1, 2**32 - 1),
        ("big", Index(-7), -7),
        ("huge", 2**64 - 1, 2**64 - 1),
        ("huge", Index(2**63), 2**63),
        ("maybe_flag", False, False),
        ("tags", ("x", "y"), ["x", "y"]),
        ("tags", TupleLike("p", "q"), ["p", "q"]),
        ("tags", [], []),
    ],
)
def test_extractors_accept(field, value, read):
    record = make_record(**{field: value})
    got = getattr(record, field)
    assert got == read and type(got) is type(read)


@pytest.mark.parametrize(
    "field, value, kind, message",
    [
        ("text", 123, TypeError, "'int' object is not an instance of 'str'"),
        ("text", None, TypeError, "'None' is not an instance of 'str'"),
        ("text", b"a", TypeError, "'bytes' object is not an instance of 'str'"),
        ("ratio", "1.5", TypeError, "must be real number, not str"),
        ("ratio", None, TypeError, "'None' is not an instance of 'float'"),
        ("small", 2**31, OverflowError, "out of range integral type conversion attempted"),
        ("small", -(2**31) - 1, OverflowError, "out of range integral type conversion attempted"),
        ("small", 1.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("count", -1, OverflowError, "out of range integral type conversion attempted"),
        ("count", 2**32, OverflowError, "out of range integral type conversion attempted"),
        ("count", 2**63, OverflowError, None),  # beyond 64 bits: the interpreter's own text
        ("huge", -1, OverflowError, "can't convert negative int to unsigned"),
        ("flag", 1, TypeError, "'int' object is not an instance of 'bool'"),
        ("maybe_flag", 0, TypeError, "'int' object is not an instance of 'bool'"),
        ("tags", "xy", TypeError, "Can't extract `str` to `Vec`"),
        ("tags", 5, TypeError, "'int' object is not an instance of 'Sequence'"),
        ("tags", (x for x in "ab"), TypeError, "'generator' object is not an instance of 'Sequence'"),
        ("tags", ["x", 1], TypeError, "'int' object is not an instance of 'str'"),
        ("numbers", [1, -1], OverflowError, "out of range integral type conversion attempted"),
    ],
)
def test_extractors_refuse_with_a_note_naming_the_parameter(field, value, kind, message):
    exc = raised(lambda: make_record(**{field: value}))
    assert type(exc) is kind
    if message is None:
        assert str(exc) != "out of range integral type conversion attempted"
    else:
        assert str(exc) == message
    assert notes(exc) == [f"while processing '{field}'"]


def test_lone_surrogates_fail_with_the_encoding_error():
    exc = raised(lambda: ve.jcs_canonicalize("\ud800"))
    assert type(exc) is UnicodeEncodeError and notes(exc) == ["while processing 'json_str'"]


@pytest.mark.parametrize(
    "call, message, param",
    [
        (lambda: ve.Commerce(123), "'int' object is not an instance of 'str'", "db_path"),
        (lambda: ve.Commerce(db_path=None), "'None' is not an instance of 'str'", "db_path"),
        (lambda: ve.payload_plain_hash("{}", "0123456789abcdef"), "'str' object is not an instance of 'bytes'", "salt"),
        (lambda: ve.merkle_root("ab"), "Can't extract `str` to `Vec`", "leaves"),
        (lambda: ve.merkle_root(5), "'int' object is not an instance of 'Sequence'", "leaves"),
        (lambda: ve.merkle_root([1.5]), "'float' object is not an instance of 'Sequence'", "leaves"),
        (lambda: probe.new_api().echo("x"), "'str' object is not an instance of 'ProbeRecord'", "record"),
        (lambda: probe.new_api().nest(make_record(), [make_record(), 1]), "'int' object is not an instance of 'ProbeRecord'", "items"),
    ],
)
def test_argument_refusals_name_the_parameter(call, message, param):
    exc = raised(call)
    assert type(exc) is TypeError and str(exc) == message
    assert notes(exc) == [f"while processing '{param}'"]


def test_arguments_are_extracted_before_the_state_lock_is_taken():
    # Python code run by an extraction may call back into the same Commerce state: it must not
    # meet the lock held by its own thread.
    api = probe.new_api()
    seen = []

    class Reentrant(TupleLike):
        def __iter__(self):
            seen.append(api.locked())
            return super().__iter__()

    nested = api.nest(make_record(), Reentrant(make_record(text="b")))
    assert seen == [True] and nested.items[0].text == "b"


# ---- Class frame ----------------------------------------------------------------------------


def test_classes_report_builtins_and_their_bare_name():
    assert ve.Customer.__module__ == "builtins"
    assert ve.Customer.__qualname__ == "Customer"
    assert ve.Commerce.__name__ == "Commerce"


@pytest.mark.parametrize("name", ["Customer", "Customers", "Commerce", "CreateOrderItemInput"])
def test_module_classes_cannot_be_subclassed(name):
    exc = raised(lambda: type("Derived", (getattr(ve, name),), {}))
    assert type(exc) is TypeError and str(exc) == f"type 'builtins.{name}' is not an acceptable base type"


@pytest.mark.parametrize("name", ["Customer", "Customers", "SyncEvent", "Erc8004"])
def test_classes_without_a_constructor_cannot_be_called(name):
    exc = raised(lambda: getattr(ve, name)())
    assert type(exc) is TypeError and str(exc) == f"cannot create 'builtins.{name}' instances"


def test_instances_take_no_new_attributes_and_no_weak_references():
    record = make_record()
    assert not hasattr(record, "__dict__")
    with pytest.raises(AttributeError):
        record.colour = "red"
    with pytest.raises(TypeError):
        weakref.ref(record)


def test_instances_compare_and_hash_by_identity():
    api = probe.new_api()
    record = make_record()
    a, b = api.echo(record), api.echo(record)
    assert a is not b and a != b and a == a
    assert hash(a) != hash(b)


def test_repr_and_computed_property():
    record = make_record(text="x'y")
    assert repr(record) == "ProbeRecord(text='x'y')"
    assert record.text_twice == "x'yx'y"


# ---- Docstrings and text signatures ---------------------------------------------------------


@pytest.mark.parametrize("name, signature", CONSTRUCTOR_SIGNATURES)
def test_constructor_text_signatures(name, signature):
    cls = getattr(ve, name)
    assert cls.__text_signature__ == signature
    assert "\n--\n" not in (cls.__doc__ or "")


def test_docstring_kinds_over_all_classes():
    classes = [getattr(ve, name) for name in CLASS_ORDER]
    with_signature = [c for c in classes if c.__text_signature__ is not None]
    plain = [c for c in classes if c.__text_signature__ is None and c.__doc__ is not None]
    empty = [c for c in classes if c.__doc__ is None]
    assert (len(with_signature), len(plain), len(empty)) == (29, 184, 69)
    assert all(c.__doc__ for c in plain)


@pytest.mark.parametrize(
    "name, doc",
    [
        (
            "Commerce",
            "Main Commerce instance for local commerce operations.\n\nExample:\n"
            '    commerce = Commerce("./store.db")\n'
            '    commerce = Commerce(":memory:")  # In-memory database',
        ),
        ("LoyaltyTierInput", ""),
        ("Customer", "Customer data returned from operations."),
        ("GiftCard", None),
        ("Review", None),
        ("SyncStatus", None),
        ("CaptureStockLineInput", "A line on a capture-stock-snapshot request. Quantities are exact decimal\nstrings."),
        (
            "SyncRuntime",
            "Sync runtime for pushing local events to a remote sequencer and pulling\n"
            "canonical remote events back into the local buffer.\n\n"
            "Construct from a serialized `SyncRuntimeConfig` JSON document, or use\n"
            "`from_file` / `from_env` for file and environment-backed config loading.",
        ),
        ("ZoneShippingRate", "A calculated shipping rate for a destination. Money values are exact\ndecimal strings."),
        ("Promotion", "Promotion output"),
    ],
)
def test_class_docstrings(name, doc):
    assert getattr(ve, name).__doc__ == doc


def test_method_text_signatures_begin_with_self_except_static_methods():
    assert ve.Commerce.vector.__text_signature__ == "($self, openai_api_key)"
    assert ve.Commerce.vector.__doc__.startswith(
        "Get the vector search API for semantic search operations.\n\n"
        "Requires OPENAI_API_KEY environment variable to be set.\n\nExample:\n"
    )
    assert probe.ProbeApi.nest.__text_signature__ == "($self, inner, items=None)"
    assert probe.ProbeApi.locked.__text_signature__ == "($self)"
    assert probe.ProbeApi.shout.__text_signature__ == "(text)"
    assert probe.ProbeApi.shout("hey") == "hey!"


def test_commerce_has_its_sixty_five_properties_in_order():
    properties = [k for k, v in vars(ve.Commerce).items() if isinstance(v, types.GetSetDescriptorType)]
    assert properties == [name for name, _ in COMMERCE_PROPERTIES]
    assert ve.Commerce.tax.__doc__ == "Get the tax API."
    assert ve.Commerce.customers.__doc__ is None


def test_a_faulty_declaration_refuses_its_class_object():
    exc = raised(probe.build_faulty)
    assert type(exc) is RuntimeError and str(exc) == "An error occurred while initializing class ProbeFaulty"
    assert type(exc.__cause__) is SystemError
    assert str(exc.__cause__) == "ProbeFaulty.twice declares 1 parameters for a function of 0"
    assert type(raised(probe.build_faulty)) is RuntimeError


def test_a_record_is_never_put_into_the_class_of_another_record():
    exc = raised(probe.new_api().misdeclared)
    assert type(exc).__name__ == "InternalFault"
    assert str(exc) == "class ProbeRecord does not hold this record"


# ---- Getters and setters --------------------------------------------------------------------


def test_getters_give_each_kind_its_python_value():
    record = make_record(maybe_text="", tags=["b", "a"], numbers=[3, 1])
    assert (record.text, record.ratio, record.small, record.count) == ("a", 1.5, -2, 3)
    assert (record.big, record.huge, record.flag) == (-(2**40), 2**64 - 1, True)
    assert record.maybe_text == "" and record.maybe_ratio is None and record.maybe_flag is None
    assert record.tags == ["b", "a"] and record.numbers == [3, 1]
    assert record.tags is not record.tags


def test_nested_records_are_copies():
    api = probe.new_api()
    nested = api.nest(make_record(text="in"), [make_record(text="i1"), make_record(text="i2")])
    assert [i.text for i in nested.items] == ["i1", "i2"] and nested.maybe_inner.text == "i1"
    inner = nested.inner
    inner.text = "changed"
    assert nested.inner.text == "in"
    assert nested.items is not nested.items
    nested.items[0].text = "changed"
    assert nested.items[0].text == "i1"
    assert api.nest(make_record()).maybe_inner is None


def test_setters_convert_first_and_leave_the_field_on_refusal():
    record = make_record()
    exc = raised(lambda: setattr(record, "text", 5))
    assert type(exc) is TypeError and str(exc) == "'int' object is not an instance of 'str'"
    assert notes(exc) == ["while processing 'text'"]
    assert record.text == "a"
    record.text = type("Text", (str,), {})("sub")
    assert record.text == "sub" and type(record.text) is str
    record.maybe_text = None
    assert record.maybe_text is None


def test_attributes_refuse_deletion_and_read_only_ones_assignment():
    record = make_record()
    exc = raised(lambda: delattr(record, "text"))
    assert type(exc) is AttributeError and str(exc) == "property has no deleter"
    assert record.text == "a"
    with pytest.raises(AttributeError):
        record.numbers = [1]
    with pytest.raises(AttributeError):
        del record.numbers


def test_a_setter_meets_the_borrow_of_a_running_method():
    record = make_record(tags=["t"])
    failures = []

    class Meddling(TupleLike):
        def __iter__(self):
            try:
                record.text = "z"
            except RuntimeError as exc:
                failures.append(str(exc))
            return super().__iter__()

    assert record.with_tags(Meddling("u")) == ["t", "u"]
    assert failures == ["Already borrowed"] and record.text == "a"
    record.text = "z"
    assert record.text == "z"


# ---- Failures, the state lock and internal faults -------------------------------------------


def test_domain_failures_carry_the_methods_prefix():
    api = probe.new_api()
    exc = raised(lambda: api.fail("bad"))
    assert type(exc) is RuntimeError and str(exc) == "Failed to probe: Validation error: bad"
    exc = raised(lambda: api.fail_plain("bad"))
    assert type(exc) is RuntimeError and str(exc) == "Validation error: bad"


def test_an_internal_fault_poisons_the_state_lock_for_good():
    api = probe.new_api()
    other = probe.new_api()
    holder = api.holder("key")  # another holder of the same state, with a record of its own
    assert api.count_customer() == 1 and holder.keyed("-1") == "key-1"
    exc = raised(api.fault)
    assert type(exc).__name__ == "InternalFault" and str(exc) == "probe fault"
    assert isinstance(exc, BaseException) and not isinstance(exc, Exception)
    for call in (api.locked, api.count_customer, lambda: api.echo(make_record()), lambda: holder.keyed("-2")):
        exc = raised(call)
        assert type(exc) is RuntimeError
        assert str(exc) == "Lock error: poisoned lock: another task failed inside"
    # argument errors still come first; properties of the holder need no lock; another state
    # is untouched
    assert type(raised(lambda: api.echo(1))) is TypeError
    assert holder.key == "key" and api.holder("k2").key == "k2"
    assert other.locked() is True and other.count_customer() == 1


# ---- Converters -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "value, text",
    [
        (0.1, "0.1000000000000000055511151231"),
        (2.5, "2.5"),
        (19.75, "19.75"),
        (100.0, "100"),
        (0.0, "0"),
        (-0.0, "-0"),
        (None, None),
    ],
)
def test_decimal_from_float_keeps_the_binary_value(value, text):
    assert probe.new_api().decimal_from_float("price", value) == text


@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf, 1e29])
def test_decimal_from_float_refuses_what_no_decimal_holds(value):
    exc = raised(lambda: probe.new_api().decimal_from_float("price", value))
    assert type(exc) is ValueError and str(exc) == "Invalid price: expected a finite decimal value"


@pytest.mark.parametrize(
    "text, value",
    [
        ("19.99", 19.99),
        ("10.50", 10.5),
        ("-0.5", -0.5),
        ("123", 123.0),
        ("0.1000000000000000055511151231", 0.1),
        # The float argument 19.99 as stored: it must read back as the nearest double, 19.99.
        ("19.989999999999998436805981328", 19.99),
        ("19.989999999999998436805981327", 19.99),
    ],
)
def test_decimal_to_float(text, value):
    assert probe.new_api().decimal_as_float(text) == value


@pytest.mark.parametrize(
    "form",
    [UUID.upper(), UUID.replace("-", ""), "{" + UUID + "}", "urn:uuid:" + UUID],
)
@pytest.mark.parametrize("kind", ["uuid", "uuid_detailed", "uuid_optional", "uuid_filter", "uuid_inline"])
def test_uuid_converters_accept_the_standard_forms(kind, form):
    assert probe.new_api().parse(kind, "id", form) == UUID


@pytest.mark.parametrize(
    "kind, label, text, result",
    [
        ("decimal", "price", "-12.50", "-12.50"),
        ("date", "due_date", "2024-02-29", "2024-02-29"),
        ("timestamp", "at", "2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00+00:00"),
        ("timestamp", "at", "2024-05-01T12:00:01.5Z", "2024-05-01T12:00:01.500+00:00"),
        ("timestamp_filter", "since", None, None),
        ("uuid_optional", "id", None, None),
        ("uuid_filter", "id", None, None),
        ("json", "metadata", '{}  \n', "{}"),
        ("json", "metadata", '{"b": 1, "a": [2, null]}', '{"b":1,"a":[2,null]}'),
        ("currency", "", "usd", "USD"),
        ("currency", "", None, None),
        ("enum", "", "no", "no"),
        ("enum", "", None, None),
    ],
)
def test_converters_accept(kind, label, text, result):
    assert probe.new_api().parse(kind, label, text) == result


@pytest.mark.parametrize(
    "kind, label, text, message",
    [
        ("decimal", "price", "", "Invalid price decimal"),
        ("decimal", "price", "1e5", "Invalid price decimal"),
        ("uuid", "product_id", "nope", "Invalid product_id UUID"),
        ("uuid_optional", "product_id", "nope", "Invalid product_id UUID"),
        ("uuid_filter", "customer_id", "nope", "Invalid UUID for customer_id"),
        ("uuid_inline", "id", "nope", "Invalid UUID"),
        (
            "uuid_detailed",
            "warehouse",
            "67e55044-10b1-426f-9247-bb680e5fe0cZ",
            "Invalid warehouse UUID: invalid character: expected an optional prefix of `urn:uuid:` "
            "followed by [0-9a-fA-F-], found `Z` at 36",
        ),
        (
            "uuid_detailed",
            "warehouse",
            "abc",
            "Invalid warehouse UUID: invalid length: expected length 32 for simple format, found 3",
        ),
        ("date", "due_date", "2024-02-30", "Invalid due_date date (expected YYYY-MM-DD)"),
        ("date", "due_date", "2024/01/01", "Invalid due_date date (expected YYYY-MM-DD)"),
        ("timestamp", "starts_at", "2024-05-01", "Invalid starts_at RFC 3339 timestamp"),
        ("timestamp_filter", "since", "yesterday", "Invalid RFC 3339 timestamp for since"),
        ("json", "metadata", "{} x", "Invalid metadata JSON: trailing characters at line 1 column 4"),
        ("currency", "", "us", "Invalid currency code"),
        ("currency", "", "us1", "Invalid currency code"),
        ("enum", "", "No", "Invalid answer"),
    ],
)
def test_converters_refuse_with_their_fixed_texts(kind, label, text, message):
    exc = raised(lambda: probe.new_api().parse(kind, label, text))
    assert type(exc) is ValueError and str(exc) == message


# ---- Commerce ---------------------------------------------------------------------------------


def test_properties_hand_out_new_api_objects_of_their_class():
    commerce = ve.Commerce(":memory:")
    for prop, cls in COMMERCE_PROPERTIES:
        first, second = getattr(commerce, prop), getattr(commerce, prop)
        assert type(first) is getattr(ve, cls)
        assert first is not second
    search = commerce.vector("")
    assert type(search) is ve.VectorSearch and commerce.vector(openai_api_key="k") is not search


def test_the_state_lives_until_its_last_holder_goes(tmp_path, monkeypatch):
    monkeypatch.setenv("TMPDIR", str(tmp_path))
    commerce = ve.Commerce(":memory:")
    api = commerce.customers
    search = commerce.vector("key")
    temporaries = temporaries_in(tmp_path)
    assert any(name.startswith("velmora_memdb_") for name in os.listdir(temporaries))
    del commerce
    del api
    assert any(name.startswith("velmora_memdb_") for name in os.listdir(temporaries))
    del search
    assert os.listdir(temporaries) == []


@pytest.mark.parametrize("name", [":MEMORY:", " :memory:"])
def test_only_the_exact_memory_word_is_a_throw_away_database(tmp_path, monkeypatch, name):
    monkeypatch.chdir(tmp_path)
    commerce = ve.Commerce(name)
    assert name in os.listdir(tmp_path)
    del commerce


def test_a_refused_argument_creates_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(TypeError):
        ve.Commerce(123)
    assert os.listdir(tmp_path) == []
