#pragma once
// An LMDB transaction whose result is sticky: once an operation fails with a real error every
// later operation is skipped, and the owner sees that first error at the end.

#include <cstddef>
#include <cstdint>
#include <lmdb.h>

#include "Editor/Tools/AssetCacheHost/Src/TcpMessaging/MessageView.h"

class LMDBTransaction
{
public:
    // Results that do not stop a transaction: a missing key and a key that exists already.
    static bool IsAbortingResult(int result)
    {
        return result != MDB_SUCCESS && result != MDB_KEYEXIST && result != MDB_NOTFOUND;
    }

    bool IsAborting() const { return IsAbortingResult(m_ErrorCode); }
    MDB_txn* GetHandle() const { return m_Transaction; }

    // The value under key, valid until the transaction ends; false when missing or skipped.
    bool Get(MDB_dbi table, MessageView key, MessageView& value);
    bool Put(MDB_dbi table, MessageView key, MessageView value);
    bool Delete(MDB_dbi table, MessageView key);

    int m_ErrorCode = MDB_SUCCESS;

protected:
    void StoreResult(int result);

    MDB_txn* m_Transaction = nullptr;
};
