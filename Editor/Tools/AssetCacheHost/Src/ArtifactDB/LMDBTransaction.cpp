#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/LMDBTransaction.h"

namespace
{
MDB_val ToValue(MessageView view)
{
    MDB_val value;
    value.mv_size = view.Size();
    value.mv_data = const_cast<uint8_t*>(view.Data());
    return value;
}
} // namespace

void LMDBTransaction::StoreResult(int result)
{
    if (!IsAborting())
        m_ErrorCode = result;
}

bool LMDBTransaction::Get(MDB_dbi table, MessageView key, MessageView& value)
{
    if (IsAborting() || m_Transaction == nullptr)
        return false;
    MDB_val k = ToValue(key);
    MDB_val v;
    int result = mdb_get(m_Transaction, table, &k, &v);
    StoreResult(result);
    if (result != MDB_SUCCESS)
        return false;
    value = MessageView(v.mv_data, v.mv_size);
    return true;
}

bool LMDBTransaction::Put(MDB_dbi table, MessageView key, MessageView value)
{
    if (IsAborting() || m_Transaction == nullptr)
        return false;
    MDB_val k = ToValue(key);
    MDB_val v = ToValue(value);
    int result = mdb_put(m_Transaction, table, &k, &v, 0);
    StoreResult(result);
    return result == MDB_SUCCESS;
}

bool LMDBTransaction::Delete(MDB_dbi table, MessageView key)
{
    if (IsAborting() || m_Transaction == nullptr)
        return false;
    MDB_val k = ToValue(key);
    int result = mdb_del(m_Transaction, table, &k, nullptr);
    StoreResult(result);
    return result == MDB_SUCCESS;
}
