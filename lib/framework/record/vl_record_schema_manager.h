// VlRecordSchemaManager: the registry of record schemas read from the optional
// `record_schemas` configuration element.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/config/vl_config_listener.h"
#include "framework/record/vl_record_schema.h"

// Configuration (all optional):
//   <record_schemas>
//     <record_schema type="A.VlDatastoreObject">
//       <field name="n" type="int|uint|bool|time|string|path" [shred="true"] [default="..."]/>
//       <field name="m" type="record|map" realtype="B" [shred="true"]/>
//       <index name="i" [user] [any_map] [special]><field name="n"/></index>
//     </record_schema>
//   </record_schemas>
// Each load adds schemas (a later one for the same type name replaces the earlier), adds an
// empty "VlDatastoreObject" schema when there is none, then cross-checks map and record fields.
// A failing load leaves the schemas added so far registered.
class VlRecordSchemaManager : public VlConfigListener {
  public:
    // Created on first use; registers as the listener "VlRecordSchemaManager".
    static VlRecordSchemaManager& instance();

    // Throws VlConfigElementException for an unknown field type or a malformed default, and
    // VlRecordSchemaException for inconsistent indexes and map fields.
    void Configure(const VlConfigElement& root) override;

    // The schema registered under `typeName` (the first name of its type), or null. Takes no
    // lock: used while configuring, when nothing else changes the registry.
    const VlRecordSchema* findSchema(const std::u16string& typeName) const;
    void addSchema(std::unique_ptr<VlRecordSchema> schema);

    bool isConfigured() const { return m_configured; }
    size_t schemaCount() const { return m_schemas.size(); }
    // Test hook: forgets every schema and the configured flag.
    void resetForTesting();

  private:
    VlRecordSchemaManager();

    std::unique_ptr<VlRecordSchema> readSchema(const VlConfigElement& element);
    void crossCheck();

    std::map<std::u16string, std::unique_ptr<VlRecordSchema>> m_schemas;
    bool m_configured = false;
    std::recursive_mutex m_lock;
};
