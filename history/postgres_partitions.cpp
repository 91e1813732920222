/*
 * Turns two plain PostgreSQL tables into range-partitioned ones and installs the server-side
 * functions that later make and drop partitions. PartitionByMonth opens a Session, begins a
 * transaction and hands over to ConvertInTransaction, which checks the schema, fills the limits
 * into the SQL text and runs a fixed list of steps. The heavy work happens in PL/pgSQL on the
 * server; the C++ orders the statements, collects their one-value answers and stops at the first
 * failure. The steps rely on the open transaction: the settings and locks last as long as it does,
 * and a rollback undoes the changes to the tables.
 */
#include "history/postgres_partitions.h"

#include <libpq-fe.h>

#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

#include "history/schema.h"

namespace nodulex::history {

namespace {

// The functions of the partitions, made anew by every conversion (so a later version's replace
// an earlier's). Those that make and drop partitions run with their owner's rights (the
// schema owner's), for a role that may write the rows; they name no table that a caller gives.
// Tokens: {schema} the tables' schema, quoted; the limits of history/postgres_partitions.h.
constexpr char kFunctions[] = R"sql(
-- The partitions of a partitioned table with their bounds (NULL: MINVALUE), and which is the default.
CREATE OR REPLACE FUNCTION nodulex_partitions(parent regclass)
RETURNS TABLE (name text, low bigint, high bigint, is_default boolean)
LANGUAGE sql STABLE SET search_path = pg_catalog, {schema}, pg_temp AS $fn$
  SELECT c.relname::text,
         CASE WHEN b[1] = 'MINVALUE' THEN NULL ELSE trim(both '''' FROM b[1])::bigint END,
         CASE WHEN b[2] = 'MAXVALUE' THEN NULL ELSE trim(both '''' FROM b[2])::bigint END,
         b IS NULL
  FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid,
       LATERAL regexp_match(pg_get_expr(c.relpartbound, c.oid), 'FROM \((.*)\) TO \((.*)\)') AS b
  WHERE i.inhparent = parent
$fn$;

-- The tables in the order every writer takes them, so that making or dropping a partition never
-- deadlocks with a scan's write.
CREATE OR REPLACE FUNCTION nodulex_partition_lock() RETURNS void
LANGUAGE sql SET search_path = pg_catalog, {schema}, pg_temp AS $fn$
  LOCK TABLE scans, scan_rows, changes IN ACCESS EXCLUSIVE MODE
$fn$;

-- The highest scan id given so far: no scan to come has one as low.
CREATE OR REPLACE FUNCTION nodulex_partition_last_scan() RETURNS bigint
LANGUAGE sql STABLE SET search_path = pg_catalog, {schema}, pg_temp AS $fn$
  SELECT greatest(coalesce(pg_sequence_last_value(pg_get_serial_sequence('scans', 'id')::regclass), 0),
                  (SELECT coalesce(max(id), 0) FROM scans))
$fn$;

-- A partition of `parent` for [low, high). Rows that the default partition took because theirs
-- was not made yet (a clock months ahead) move into it.
CREATE OR REPLACE FUNCTION nodulex_partition_add(parent regclass, name text, low bigint, high bigint)
RETURNS void LANGUAGE plpgsql SET search_path = pg_catalog, {schema}, pg_temp AS $fn$
DECLARE
  key text;
  fallback text;
  waiting boolean := false;
  place text := (SELECT relnamespace::regnamespace::text FROM pg_class WHERE oid = parent);
  -- What a row is made of: the generated columns it computes again where it goes.
  stored text := (SELECT string_agg(quote_ident(attname), ', ' ORDER BY attnum) FROM pg_attribute
                  WHERE attrelid = parent AND attnum > 0 AND NOT attisdropped AND attgenerated = '');
BEGIN
  SELECT a.attname, d.relname INTO key, fallback
    FROM pg_partitioned_table t
    JOIN pg_attribute a ON a.attrelid = t.partrelid AND a.attnum = t.partattrs[0]
    LEFT JOIN pg_class d ON d.oid = t.partdefid
    WHERE t.partrelid = parent;
  IF fallback IS NOT NULL THEN
    EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I WHERE %I >= $1 AND %I < $2)', fallback, key, key)
      INTO waiting USING low, high;
  END IF;
  IF waiting THEN
    EXECUTE format('CREATE TABLE %s.%I (LIKE %s INCLUDING DEFAULTS INCLUDING CONSTRAINTS '
                   'INCLUDING GENERATED)', place, name, parent);
    EXECUTE format('WITH moved AS (DELETE FROM %I WHERE %I >= $1 AND %I < $2 RETURNING *) '
                   'INSERT INTO %s.%I (%s) SELECT %s FROM moved', fallback, key, key, place, name,
                   stored, stored) USING low, high;
    EXECUTE format('ALTER TABLE %s ATTACH PARTITION %s.%I FOR VALUES FROM (%s) TO (%s)',
                   parent, place, name, low, high);
  ELSE
    EXECUTE format('CREATE TABLE %s.%I PARTITION OF %s FOR VALUES FROM (%s) TO (%s)',
                   place, name, parent, low, high);
  END IF;
  EXECUTE format('ALTER TABLE %s.%I OWNER TO %I', place, name,
                 (SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = parent));
END
$fn$;

-- Makes the months of changes up to {months_ahead} after the current one, and a block of scan
-- rows ahead of the one in use. The current time is the server's, or `at_time` (epoch seconds) when
-- given. Gives how many partitions it made.
CREATE OR REPLACE FUNCTION nodulex_partition_upkeep(at_time bigint DEFAULT NULL) RETURNS integer
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, {schema}, pg_temp
SET TimeZone = 'UTC' AS $fn$
DECLARE
  made integer := 0;
  locked boolean := false;
  moment timestamptz := coalesce(to_timestamp(at_time), now());
  month_end bigint := extract(epoch FROM date_trunc('month', moment)
                                         + interval '1 month' * ({months_ahead} + 1))::bigint;
  newest record;
  ids_end bigint;
  size bigint;
  rate float8;
  month_close bigint;
BEGIN
  IF NOT (has_table_privilege(session_user, 'changes', 'INSERT')
          AND has_table_privilege(session_user, 'scan_rows', 'INSERT')) THEN
    RAISE EXCEPTION 'permission denied: % may not write the changes and scan rows', session_user
      USING ERRCODE = '42501';
  END IF;
  IF NOT pg_try_advisory_xact_lock({partition_lock}) THEN
    RETURN 0;  -- another daemon's pruning sees to it
  END IF;
  LOOP
    SELECT max(p.high) AS high INTO newest FROM nodulex_partitions('changes') p WHERE NOT p.is_default;
    EXIT WHEN newest.high IS NULL OR newest.high >= month_end OR made >= {most_made};
    IF NOT locked THEN
      PERFORM nodulex_partition_lock();
      locked := true;
      CONTINUE;  -- another program may have made it meanwhile
    END IF;
    PERFORM nodulex_partition_add('changes', 'changes_' || to_char(to_timestamp(newest.high), 'YYYY_MM'),
                                  newest.high,
                                  extract(epoch FROM date_trunc('month', to_timestamp(newest.high))
                                                     + interval '1 month')::bigint);
    made := made + 1;
  END LOOP;
  LOOP
    ids_end := nodulex_partition_last_scan();
    SELECT p.low, p.high INTO newest FROM nodulex_partitions('scan_rows') p
      WHERE NOT p.is_default ORDER BY p.high DESC LIMIT 1;
    -- The newest block no scan has reached yet is the one ahead.
    EXIT WHEN newest.high IS NULL OR newest.low > ids_end OR made >= {most_made};
    IF NOT locked THEN
      PERFORM nodulex_partition_lock();
      locked := true;
      CONTINUE;
    END IF;
    -- The next block ends where the ids are expected at the end of the month (of the next
    -- one when this one ends within a day), at the rate of the last {rate_days} days, so
    -- that a month's scans go with its block.
    SELECT coalesce(max(id) - min(id) + 1, 0)::float8 / ({rate_days} * 86400) INTO rate FROM scans
      WHERE started >= extract(epoch FROM moment)::bigint - {rate_days} * 86400;
    month_close := extract(epoch FROM date_trunc('month', moment) + interval '1 month')::bigint;
    IF month_close - extract(epoch FROM moment) < 86400 THEN
      month_close := extract(epoch FROM date_trunc('month', moment) + interval '2 months')::bigint;
    END IF;
    size := greatest({min_block}, floor(rate * (month_close - extract(epoch FROM moment)))::bigint
                                  - (newest.high - 1 - ids_end));
    PERFORM nodulex_partition_add('scan_rows', 'scan_rows_' || newest.high, newest.high,
                                  greatest(newest.high + size, ids_end + 1));
    made := made + 1;
  END LOOP;
  RETURN made;
END
$fn$;

-- The partitions that the retention of `site_name` (it keeps what started at or after
-- `kept_from`) lets go as a whole: of changes, a month before it with no row of another site;
-- of scan rows, a block that no scan can come into any more and whose every scan is one of the
-- site's before it. Counts them, and drops them when `drop_them`.
CREATE OR REPLACE FUNCTION nodulex_partition_sweep(site_name text, kept_from bigint, drop_them boolean)
RETURNS integer LANGUAGE plpgsql SET search_path = pg_catalog, {schema}, pg_temp AS $fn$
DECLARE
  found integer := 0;
  p record;
  shared boolean;
  ids_end bigint;
BEGIN
  FOR p IN SELECT * FROM nodulex_partitions('changes') q
           WHERE NOT q.is_default AND q.high <= kept_from ORDER BY q.high LOOP
    BEGIN
      EXECUTE format('SELECT EXISTS (SELECT 1 FROM %I WHERE site <> $1)', p.name) INTO shared
        USING site_name;
    EXCEPTION WHEN undefined_table THEN
      CONTINUE;  -- another site's pruning dropped it meanwhile
    END;
    CONTINUE WHEN shared;
    found := found + 1;
    IF drop_them THEN
      EXECUTE format('DROP TABLE %I', p.name);
    END IF;
  END LOOP;
  ids_end := nodulex_partition_last_scan();
  FOR p IN SELECT * FROM nodulex_partitions('scan_rows') q
           WHERE NOT q.is_default AND q.high <= ids_end + 1 ORDER BY q.high LOOP
    CONTINUE WHEN EXISTS (SELECT 1 FROM scans s WHERE (p.low IS NULL OR s.id >= p.low)
                            AND s.id < p.high AND NOT (s.site = site_name AND s.started < kept_from));
    found := found + 1;
    IF drop_them THEN
      BEGIN
        -- The changes of those scans refer to them; the retention removes them as well.
        DELETE FROM changes WHERE site = site_name AND seen_at < kept_from;
        EXECUTE format('DROP TABLE %I', p.name);
        DELETE FROM scans s WHERE (p.low IS NULL OR s.id >= p.low) AND s.id < p.high;
      EXCEPTION WHEN foreign_key_violation THEN
        found := found - 1;  -- a change kept refers to one of them: the block stays
      END;
    END IF;
  END LOOP;
  RETURN found;
END
$fn$;

-- The daemons' pruning: drops what nodulex_partition_sweep finds, under the lock of the tables,
-- for a role that may delete their rows anyway. One daemon at a time looks (the others go on
-- row by row): two that held the tables to read and waited to lock them would deadlock. Gives
-- how many partitions went.
CREATE OR REPLACE FUNCTION nodulex_partition_prune(site_name text, kept_from bigint)
RETURNS integer LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, {schema}, pg_temp
AS $fn$
BEGIN
  IF NOT (has_table_privilege(session_user, 'changes', 'DELETE')
          AND has_table_privilege(session_user, 'scan_rows', 'DELETE')
          AND has_table_privilege(session_user, 'scans', 'DELETE')) THEN
    RAISE EXCEPTION 'permission denied: % may not remove old scans', session_user
      USING ERRCODE = '42501';
  END IF;
  IF NOT pg_try_advisory_xact_lock({partition_lock})
     OR nodulex_partition_sweep(site_name, kept_from, false) = 0 THEN
    RETURN 0;
  END IF;
  PERFORM nodulex_partition_lock();
  RETURN nodulex_partition_sweep(site_name, kept_from, true);
END
$fn$;
)sql";

// The conversion of one table, a function of this session only.
constexpr char kConvertTable[] = R"sql(
-- Turns `tbl` into a table partitioned by range of `key`, whose first partition is the table as
-- it is, for the values below what the query `bound_sql` gives; false when it is partitioned already. Everything the
-- catalogue holds of the table is carried over: columns with their defaults and checks,
-- identity, primary key and unique constraints (which then hold the key), foreign keys, indexes,
-- the views that read it, the grants and the owner.
CREATE FUNCTION pg_temp.nodulex_partition_table(tbl text, key text, bound_sql text)
RETURNS boolean LANGUAGE plpgsql AS $fn$
DECLARE
  rel regclass := tbl::regclass;
  old text := tbl || '_old';
  owner name;
  r record;
  keyed text[] := '{}';      -- constraints that must hold the key: "name|definition"
  foreign_keys text[] := '{}';
  indexes text[] := '{}';
  views text[] := '{}';
  view_names text[] := '{}';
  grants text[] := '{}';
  identities text[] := '{}';
  item text;
  i integer;
  next_id bigint;
  bound bigint;
BEGIN
  IF EXISTS (SELECT 1 FROM pg_partitioned_table WHERE partrelid = rel) THEN
    RETURN false;
  END IF;
  IF EXISTS (SELECT 1 FROM pg_constraint WHERE confrelid = rel AND contype = 'f') THEN
    RAISE EXCEPTION 'a foreign key refers to %: not partitioned', tbl;
  END IF;
  IF EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = rel AND NOT tgisinternal) THEN
    RAISE EXCEPTION '% has a trigger of its own, which would not follow: not partitioned', tbl;
  END IF;
  EXECUTE bound_sql INTO bound;
  SELECT pg_get_userbyid(relowner) INTO owner FROM pg_class WHERE oid = rel;
  -- Read before the renames, while the definitions still name the table.
  FOR r IN SELECT c.conname, c.contype, c.conindid, pg_get_constraintdef(c.oid) AS def,
                  ARRAY(SELECT a.attname::text FROM unnest(c.conkey) AS k(n)
                        JOIN pg_attribute a ON a.attrelid = rel AND a.attnum = k.n) AS columns
           FROM pg_constraint c WHERE c.conrelid = rel AND c.contype IN ('p', 'u', 'f', 'x') LOOP
    IF r.contype = 'f' THEN
      foreign_keys := foreign_keys || format('ADD CONSTRAINT %I %s', r.conname, r.def);
    ELSIF r.contype = 'x' THEN
      RAISE EXCEPTION 'the exclusion constraint % of %: not partitioned', r.conname, tbl;
    ELSIF key = ANY (r.columns) THEN
      keyed := keyed || format('ADD CONSTRAINT %I %s', r.conname, r.def);
    ELSIF r.contype = 'p' THEN
      -- A partitioned table's primary key holds the partition key.
      keyed := keyed || format('ADD CONSTRAINT %I PRIMARY KEY (%s)', r.conname,
                               (SELECT string_agg(quote_ident(c), ', ') FROM unnest(r.columns || key) AS c));
    ELSE
      RAISE EXCEPTION 'the unique constraint % of % does not hold %: not partitioned',
        r.conname, tbl, key;
    END IF;
  END LOOP;
  FOR r IN SELECT pg_get_indexdef(x.indexrelid) AS def, x.indisunique, c.relname
           FROM pg_index x JOIN pg_class c ON c.oid = x.indexrelid
           WHERE x.indrelid = rel
             AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = x.indexrelid) LOOP
    IF r.indisunique THEN
      RAISE EXCEPTION 'the unique index % of %: not partitioned', r.relname, tbl;
    END IF;
    indexes := indexes || r.def;
  END LOOP;
  FOR r IN SELECT DISTINCT v.oid, v.oid::regclass::text AS name
           FROM pg_depend d JOIN pg_rewrite w ON w.oid = d.objid JOIN pg_class v ON v.oid = w.ev_class
           WHERE d.classid = 'pg_rewrite'::regclass AND d.refobjid = rel AND v.oid <> rel
             AND v.relkind = 'v' LOOP
    view_names := view_names || r.name;
    views := views || pg_get_viewdef(r.oid);
  END LOOP;
  FOR r IN SELECT a.privilege_type, a.grantee, a.is_grantable
           FROM pg_class c, aclexplode(c.relacl) AS a
           WHERE c.oid = rel AND a.grantee <> c.relowner LOOP
    grants := grants || format('GRANT %s ON %I TO %s%s', r.privilege_type, tbl,
                               CASE WHEN r.grantee = 0 THEN 'PUBLIC'
                                    ELSE quote_ident(pg_get_userbyid(r.grantee)) END,
                               CASE WHEN r.is_grantable THEN ' WITH GRANT OPTION' ELSE '' END);
  END LOOP;
  FOR r IN SELECT a.attname, a.attidentity, pg_get_serial_sequence(tbl, a.attname) AS seq
           FROM pg_attribute a WHERE a.attrelid = rel AND a.attidentity <> '' LOOP
    EXECUTE format('SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END FROM %s', r.seq)
      INTO next_id;
    identities := identities || format('ALTER COLUMN %I ADD GENERATED %s AS IDENTITY (START WITH %s)',
                                       r.attname,
                                       CASE r.attidentity WHEN 'a' THEN 'ALWAYS' ELSE 'BY DEFAULT' END, next_id);
    EXECUTE format('ALTER TABLE %I ALTER COLUMN %I DROP IDENTITY', tbl, r.attname);
  END LOOP;

  -- The table and its indexes step aside under names of their own.
  FOR r IN SELECT c.relname, k.conname
           FROM pg_index x JOIN pg_class c ON c.oid = x.indexrelid
           LEFT JOIN pg_constraint k ON k.conindid = x.indexrelid AND k.conrelid = rel
           WHERE x.indrelid = rel LOOP
    item := CASE WHEN starts_with(r.relname, tbl) THEN old || substr(r.relname, length(tbl) + 1)
                 ELSE r.relname || '_old' END;
    IF r.conname IS NOT NULL THEN
      EXECUTE format('ALTER TABLE %I RENAME CONSTRAINT %I TO %I', tbl, r.conname, item);
    ELSE
      EXECUTE format('ALTER INDEX %I RENAME TO %I', r.relname, item);
    END IF;
  END LOOP;
  EXECUTE format('ALTER TABLE %I RENAME TO %I', tbl, old);

  EXECUTE format('CREATE TABLE %I (LIKE %I INCLUDING DEFAULTS INCLUDING CONSTRAINTS '
                 'INCLUDING GENERATED INCLUDING STORAGE INCLUDING COMPRESSION INCLUDING COMMENTS) '
                 'PARTITION BY RANGE (%I)', tbl, old, key);
  FOREACH item IN ARRAY identities || keyed || foreign_keys LOOP
    EXECUTE format('ALTER TABLE %I %s', tbl, item);
  END LOOP;
  -- A key of the table as it was that the partitioned one no longer has (it holds the
  -- partition key now) would be a second index on the first partition.
  FOR r IN SELECT k.conname FROM pg_constraint k
           WHERE k.conrelid = old::regclass AND k.contype IN ('p', 'u')
             AND NOT EXISTS (SELECT 1 FROM pg_constraint n WHERE n.conrelid = tbl::regclass
                               AND n.contype = k.contype AND n.conkey = k.conkey) LOOP
    EXECUTE format('ALTER TABLE %I DROP CONSTRAINT %I', old, r.conname);
  END LOOP;
  EXECUTE format('ALTER TABLE %I ATTACH PARTITION %I FOR VALUES FROM (MINVALUE) TO (%s)',
                 tbl, old, bound);
  -- Made on the partitioned table, each takes over the first partition's own.
  FOREACH item IN ARRAY indexes LOOP
    EXECUTE item;
  END LOOP;
  EXECUTE format('CREATE TABLE %I PARTITION OF %I DEFAULT', tbl || '_default', tbl);
  FOR i IN 1 .. coalesce(array_length(views, 1), 0) LOOP
    EXECUTE format('CREATE OR REPLACE VIEW %s AS %s', view_names[i], views[i]);
  END LOOP;
  FOREACH item IN ARRAY grants LOOP
    EXECUTE item;
  END LOOP;
  FOREACH item IN ARRAY ARRAY[tbl, tbl || '_default'] LOOP
    EXECUTE format('ALTER TABLE %I OWNER TO %I', item, owner);
  END LOOP;
  RETURN true;
END
$fn$;
)sql";

// The conversion's statements after the functions, in order. The tables are locked as the
// writers take them; the bounds are read inside the conversion, after the lock.
constexpr char kLockTables[] = "LOCK TABLE scans, scan_rows, changes IN ACCESS EXCLUSIVE MODE";
// The bound is one past the highest scan id given, so the old table, as first partition, takes the
// rows of the scans so far and the next scan's rows go to a new block. With 500 as the last id the
// bound is 501: scan_rows_old covers ids up to 500 and the upkeep begins the next partition,
// scan_rows_501, at 501. With no scan yet the bound is 1. The query travels as text because
// nodulex_partition_table executes it itself. The cast turns the boolean into 1 or 0, which
// ConvertInTransaction compares with "1".
constexpr char kConvertScanRows[] =
    "SELECT pg_temp.nodulex_partition_table('scan_rows', 'scan_id', "
    "'SELECT nodulex_partition_last_scan() + 1')::integer";
// The bound is the first second of the month after the current one or after the newest change,
// whichever is later. Taken from now() alone, it could lie below a row stamped by a clock that
// runs ahead, and attaching the old table would fail on that row. On 10 March, with the newest
// change in March, it is 1 April 00:00 UTC; with a change stamped in May it is 1 June. An empty
// table counts as 0, so now() decides. The quotes inside are doubled because the query is itself a
// quoted argument.
constexpr char kConvertChanges[] =
    "SELECT pg_temp.nodulex_partition_table('changes', 'seen_at', "
    "'SELECT extract(epoch FROM date_trunc(''month'', greatest(now(), to_timestamp("
    "(SELECT coalesce(max(seen_at), 0) FROM changes)))) + interval ''1 month'')::bigint')::integer";
// Dropping a block of scan rows removes its scans at once, each checked against the changes
// that could refer to it: an index makes each check a look-up, unless the schema has one.
constexpr char kIndexChangesByScan[] =
    "DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_index x JOIN pg_attribute a ON a.attrelid = "
    "x.indrelid AND a.attnum = x.indkey[0] WHERE x.indrelid = 'changes'::regclass AND a.attname "
    "= 'scan_id') THEN CREATE INDEX changes_by_scan ON changes (scan_id); END IF; END $$";
// The functions belong to the tables' owner, whoever converts (a superuser, say).
constexpr char kFunctionsToOwner[] =
    "DO $$ DECLARE f regprocedure; BEGIN FOR f IN SELECT p.oid FROM pg_proc p "
    "WHERE p.pronamespace = current_schema()::regnamespace AND p.proname LIKE "
    "'nodulex\\_partition%' LOOP EXECUTE format('ALTER FUNCTION %s OWNER TO %I', f, "
    "(SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = 'scans'::regclass)); END LOOP; "
    "END $$";
// A partition's upper bound is exclusive, so the last month is found one second below the highest
// bound: 1 June 00:00:00 less one second is 31 May 23:59:59, which gives month 05. Without the
// subtraction the report would name a month that has no partition. The month is right only while
// the session's time zone is UTC, as ConvertInTransaction sets it.
constexpr char kNewestMonth[] =
    "SELECT to_char(to_timestamp(max(high) - 1), 'YYYY-MM') FROM nodulex_partitions('changes') "
    "WHERE NOT is_default";

// Works on its own copy of `text` and replaces every occurrence of `token`, in comments of the SQL
// as well as in its statements. The token must not be empty: an empty one is found at every
// position, and the loop would not end.
std::string Replaced(std::string text, std::string_view token, const std::string& value) {
    // The search goes on behind the inserted value, so a value that contains the token itself is
    // not expanded again. Replacing "{min_block}" by "100" at position 40 continues at 43.
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
    return text;
}

// One connection of the conversion, which may run for minutes on a large table: it waits for
// the server as long as that takes.
class Session {
  public:
    // Connecting blocks until it succeeds or fails, and a failure is not reported here: the caller
    // has to ask Connected() before the first Run.
    explicit Session(const std::string& conninfo) {
        // libpq reads these arrays in order, and a later entry wins. As `dbname` comes first, the
        // encoding and the application name set here override any that the connection string
        // carries. The null entry ends the list.
        const char* keys[] = {"dbname", "client_encoding", "application_name", nullptr};
        const char* values[] = {conninfo.c_str(), "UTF8", "nodulexctl", nullptr};
        // The last argument, 1, lets `dbname` hold a whole connection string, which libpq expands
        // into its parameters. With 0 the string would be taken as the plain name of a database.
        conn_ = PQconnectdbParams(keys, values, 1);
        // libpq prints the server's notices to stderr by default; the empty processor drops them.
        // Errors are unaffected, as they arrive through the results that Run reads.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
    }
    // Closing the connection also makes the server roll back a transaction still open and drop the
    // session's temporary objects, among them the function that kConvertTable creates. PQfinish
    // accepts null, so a connection that could not even be allocated needs no check.
    ~Session() { PQfinish(conn_); }
    // The session owns its connection: a copy would finish the same PGconn a second time.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    StoreStatus Connected() const {
        if (PQstatus(conn_) == CONNECTION_OK) {
            return StoreStatus::Ok();
        }
        // There is no result yet, so Message falls back to the text that libpq keeps for the
        // connection.
        return {StoreFault::kCannotOpen, Message(nullptr)};
    }
    // Runs `sql`; `value`, when given, gets the first column of its first row ("" for none).
    StoreStatus Run(const std::string& sql, std::string_view doing, std::string* value = nullptr) {
        // PQexec sends the whole string, which may hold several statements, as kFunctions does.
        // The server stops at the first that fails, and only the last result comes back, so
        // `value` makes sense for a string with a single query. A null result, as when the
        // connection is gone, counts as a fatal error in the next line.
        PGresult* result = PQexec(conn_, sql.c_str());
        const ExecStatusType state = PQresultStatus(result);
        StoreStatus status;
        // Both outcomes are successes: a command without rows, such as SET or CREATE, and a query
        // that returns rows, even none.
        if (state != PGRES_COMMAND_OK && state != PGRES_TUPLES_OK) {
            // The state of the connection tells the two faults apart. If it still stands, the
            // server refused the statement; if not, the server was lost on the way. `doing`
            // completes the message, as in "permission denied ... while partitioning changes".
            // `value` keeps what it held before.
            status = {
                PQstatus(conn_) == CONNECTION_OK ? StoreFault::kOther : StoreFault::kUnreachable,
                Message(result) + " while " + std::string(doing)};
        } else if (value != nullptr) {
            *value = PQntuples(result) > 0 && PQnfields(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        }
        // Clearing comes last because the error text and the fetched value point into the result's
        // memory; both have been copied into strings by now.
        PQclear(result);
        return status;
    }
    // Puts the name in double quotes and doubles any quote within it, so that a schema called web
    // data can stand in a statement as "web data". If libpq cannot quote the name, the result is
    // empty, and the SET of the search path that uses it fails as a syntax error.
    std::string Quoted(const std::string& name) const {
        char* quoted = PQescapeIdentifier(conn_, name.c_str(), name.size());
        std::string out = quoted != nullptr ? quoted : "";
        // The quoted text was allocated by libpq and has to be released by it; the copy in `out`
        // outlives it. Null is accepted here.
        PQfreemem(quoted);
        return out;
    }

  private:
    // Prefers the server's primary message, which leaves out the severity, detail and context
    // lines. A failure that libpq itself detects, such as a lost connection, has no such field, so
    // the connection's own text serves instead.
    std::string Message(const PGresult* result) const {
        const char* primary =
            result != nullptr ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string message = primary != nullptr ? primary : PQerrorMessage(conn_);
        // The connection's text ends in a newline, which has to go before the remaining ones
        // become spaces, since Run appends " while ..." to the message.
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
            message.pop_back();
        }
        // A failed connection can be described in several lines, one for each address tried;
        // joined by spaces they make a single line.
        for (char& c : message) {
            c = c == '\n' ? ' ' : c;
        }
        return message.empty() ? "the server gave no answer" : message;
    }

    PGconn* conn_ = nullptr;
};

// Needs a transaction already begun on `session` and leaves ending it to the caller. SET LOCAL
// would have no effect outside one, and the locks would be released after the statement that took
// them. It returns the first failure, with the tables possibly half converted until the caller
// rolls back.
StoreStatus ConvertInTransaction(Session& session, PartitionReport& report) {
    std::string schema;
    // Asked before the search path is changed below: this is the first schema on the role's own
    // path that exists, and from here on the tables are looked for there.
    StoreStatus status = session.Run("SELECT current_schema()", "reading the schema", &schema);
    if (!status.ok()) {
        return status;
    }
    // current_schema() gives NULL when no schema on the path exists, and Run hands a NULL over as
    // an empty string.
    if (schema.empty()) {
        return {StoreFault::kOther, "no schema to hold the tables (the search path is empty)"};
    }
    // Quoted once here, the name serves both the SET below and the {schema} token of the
    // functions. It must not be quoted again.
    schema = session.Quoted(schema);
    std::string version;
    // The schema comes first on the path, so unqualified names are created and found there. UTC
    // makes date_trunc cut the months where the functions do. The timeout is lifted because
    // waiting for locks and checking a large table may outlast any limit set for the role. The
    // advisory lock comes last and is held until the transaction ends.
    for (const auto& [sql, doing] : std::initializer_list<std::pair<std::string, const char*>>{
             {"SET LOCAL search_path = " + schema + ", pg_catalog", "setting up the session"},
             {"SET LOCAL TimeZone = 'UTC'", "setting up the session"},
             {"SET LOCAL statement_timeout = 0", "setting up the session"},
             {"SELECT pg_advisory_xact_lock(" + std::to_string(kMigrationLock) + ")",
              "waiting for another program's schema update"}}) {
        if (status = session.Run(sql, doing); !status.ok()) {
            return status;
        }
    }
    // Read only once the advisory lock is held: before that, a running migration could still
    // change the version after it was read.
    if (status =
            session.Run(std::string(sql::kSelectVersion), "reading the schema version", &version);
        !status.ok()) {
        return status;
    }
    // An older and a newer schema are both refused, since the conversion works on tables by their
    // fixed names and columns. The comparison is between texts, as the version arrives as one.
    if (version != std::to_string(kSchemaVersion)) {
        return {StoreFault::kOther, "its schema version " + version + " is not this program's " +
                                        std::to_string(kSchemaVersion)};
    }
    // Each token of kFunctions needs its line here; one left out would reach the server as it
    // stands. The numbers become fixed parts of the functions, so a changed limit takes effect in
    // a database only when the conversion is run again.
    std::string functions = Replaced(kFunctions, "{schema}", schema);
    // With 2 months ahead, the upkeep goes on until the partitions reach the start of the current
    // month plus 3. On 10 March that is 1 June: if the old table ends at 1 April, it makes April
    // and May and stops.
    functions = Replaced(functions, "{months_ahead}", std::to_string(kPartitionMonthsAhead));
    // The next block gets the ids expected by the end of the month less those still free in the
    // newest block, but at least this many. If the newest block is 501 to 600 and the last id is
    // 550, 50 are free: with 200 expected the next takes 150 ids, 601 to 750; with 30 expected it
    // takes the minimum of 100, 601 to 700.
    functions = Replaced(functions, "{min_block}", std::to_string(kMinScanBlock));
    // The rate is the span of ids used in this window divided by its length in seconds. Ids 101 to
    // 410 over 31 days are 310 ids, about 10 a day. With no scan in the window the rate is 0, and
    // the block gets the minimum size.
    functions = Replaced(functions, "{rate_days}", std::to_string(kScanRateDays));
    // Upkeep and pruning only try this lock. Whichever session finds it taken returns 0 at once
    // instead of waiting, so a count of 0 can also mean that another one is at work.
    functions = Replaced(functions, "{partition_lock}", std::to_string(kPartitionLock));
    // One counter serves both loops of the upkeep. If 30 months are missing, 24 are made and no
    // block of scan rows; the rest waits for the next call.
    functions = Replaced(functions, "{most_made}", std::to_string(kMostPartitionsMadeAtOnce));
    std::string convertedScanRows;
    std::string convertedChanges;
    std::string made;
    // The order matters. The functions come first because the bound of scan_rows is read through
    // one of them, and the tables are locked before either bound is read, so no row can arrive
    // above it. The index follows the partitioning of changes, so that it is made on the
    // partitioned table and reaches its partitions. The functions change owner before the upkeep
    // is called, since it runs with its owner's rights and makes the partitions. The newest month
    // is read last, to include those just made.
    const std::initializer_list<std::tuple<std::string, const char*, std::string*>> steps = {
        {functions, "making the functions of the partitions", nullptr},
        {kConvertTable, "making the conversion", nullptr},
        {kLockTables, "waiting for the tables", nullptr},
        {kConvertScanRows, "partitioning scan_rows", &convertedScanRows},
        {kConvertChanges, "partitioning changes", &convertedChanges},
        {kIndexChangesByScan, "indexing the changes by scan", nullptr},
        {kFunctionsToOwner, "giving the functions to the tables' owner", nullptr},
        {std::string(sql::kMakePartitions), "making the next partitions", &made},
        {kNewestMonth, "reading the partitions", &report.newestMonth},
    };
    // The first failure ends the run, and the outputs of the steps after it stay empty. The
    // caller's rollback takes back what the earlier steps did.
    for (const auto& [sql, doing, value] : steps) {
        if (status = session.Run(sql, doing, value); !status.ok()) {
            return status;
        }
    }
    // Each conversion answers 0 for a table that is partitioned already, so a second run reports
    // false here while `made` may still be above 0.
    report.converted = convertedScanRows == "1" || convertedChanges == "1";
    // Counts both kinds of partition. A first conversion on 10 March, with the newest change in
    // March, makes two months of changes and one block of scan rows, so 3. The old tables and the
    // default partitions are not counted.
    report.made = std::stoi(made.empty() ? "0" : made);
    return StoreStatus::Ok();
}

}  // namespace

// The conversion takes effect as a whole or not at all, because PostgreSQL's changes to tables,
// functions and grants are part of the transaction. The report is filled before the COMMIT, so it
// holds good only when the returned status is ok.
StoreStatus PartitionByMonth(const std::string& conninfo, PartitionReport& report) {
    // Clears what an earlier call may have left in the caller's report, as every return below can
    // come before it is filled.
    report = PartitionReport{};
    // Lives until the function returns, on whichever path, and closes the connection then.
    Session session(conninfo);
    StoreStatus status = session.Connected();
    if (!status.ok()) {
        return status;
    }
    if (status = session.Run("BEGIN", "starting a transaction"); !status.ok()) {
        return status;
    }
    status = ConvertInTransaction(session, report);
    // The explicit rollback matters. After a failed statement the server answers a COMMIT by
    // rolling back, yet as a command that succeeded, so going on to the COMMIT would report
    // success. After a refusal made here, such as a wrong schema version, the transaction is still
    // intact and has to be ended as well.
    if (!status.ok()) {
        // Its own status is ignored, since the first failure is the one to report. If the
        // connection is lost, the server ends the transaction by itself.
        session.Run("ROLLBACK", "rolling back");
        return status;
    }
    // The status of the COMMIT is the status of the whole conversion: until it succeeds, nothing
    // has changed for other sessions, and the tables stay locked.
    return session.Run("COMMIT", "committing");
}

}  // namespace nodulex::history
