#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ArtifactDBTransaction.h"

#include <cerrno>

#include "Editor/Tools/AssetCacheHost/Src/ArtifactDB/ImportedAssetDB.h"
#include "Runtime/Logging/LogAssert.h"

namespace
{
// Transactions belong to the thread that opened them.
thread_local ArtifactDBTransaction* s_CurrentArtifactTransaction = nullptr;

// A map that keeps filling is doubled at most this often per transaction (2 MiB grows past
// 8 TiB well before), and a busy commit is tried this often.
constexpr int kMaxMapGrowths = 24;
constexpr int kMaxBusyRetries = 8;
} // namespace

ArtifactDBTransaction* ArtifactDBTransaction::GetCurrent()
{
    return s_CurrentArtifactTransaction;
}

ArtifactDBTransaction::ArtifactDBTransaction(bool isWriteTxn) : m_IsWriteTxn(isWriteTxn)
{
    if (s_CurrentArtifactTransaction != nullptr)
    {
        if (isWriteTxn && !s_CurrentArtifactTransaction->m_IsWriteTxn)
            AssertString(MORVO_ASSERTION_TEXT("!isWriteTxn || s_CurrentArtifactTransaction->m_IsWriteTxn"));
        m_Parent = s_CurrentArtifactTransaction;
        m_Transaction = m_Parent->GetTopLevel().GetHandle();
        return;
    }

    ImportedAssetDB* database = ImportedAssetDB::s_CurrentArtifactDB;
    if (database == nullptr || database->GetEnvironment() == nullptr)
    {
        m_ErrorCode = EINVAL;
    }
    else
    {
        int result = mdb_txn_begin(database->GetEnvironment(), nullptr, isWriteTxn ? 0 : MDB_RDONLY, &m_Transaction);
        if (result != MDB_SUCCESS)
        {
            m_Transaction = nullptr;
            m_ErrorCode = result;
        }
    }
    s_CurrentArtifactTransaction = this;
}

ArtifactDBTransaction::~ArtifactDBTransaction()
{
    if (m_Parent != nullptr)
        return;
    if (!m_IsWriteTxn)
    {
        int errors = m_ErrorCode;
        if (errors != MDB_SUCCESS && errors != MDB_NOTFOUND)
            AssertString(MORVO_ASSERTION_TEXT("errors == MDB_SUCCESS || errors == MDB_NOTFOUND"));
    }
    End();
    s_CurrentArtifactTransaction = nullptr;
}

void ArtifactDBTransaction::End()
{
    if (m_Transaction != nullptr)
    {
        mdb_txn_abort(m_Transaction);
        m_Transaction = nullptr;
    }
}

int ArtifactDBTransaction::Commit()
{
    if (m_Parent != nullptr || m_Transaction == nullptr)
        return m_ErrorCode;
    // A failed write leaves the LMDB transaction unusable, and committing the writes that did
    // succeed would store half a version: the whole transaction is dropped instead.
    if (IsAborting())
    {
        End();
        return m_ErrorCode;
    }
    int result = mdb_txn_commit(m_Transaction);
    m_Transaction = nullptr;
    return result;
}

int ExecuteArtifactDBWriteTransaction(const core::function<void(ArtifactDBTransaction&)>& body)
{
    ArtifactDBTransaction* current = ArtifactDBTransaction::GetCurrent();
    if (current != nullptr)
    {
        ArtifactDBTransaction nested(true);
        body(nested);
        return nested.GetTopLevel().m_ErrorCode;
    }

    int growths = 0;
    int busyRetries = 0;
    for (;;)
    {
        int result;
        {
            ArtifactDBTransaction transaction(true);
            body(transaction);
            result = transaction.Commit();
        }
        if (result == MDB_MAP_FULL && growths < kMaxMapGrowths && ImportedAssetDB::s_CurrentArtifactDB != nullptr &&
            ImportedAssetDB::s_CurrentArtifactDB->GrowMap())
        {
            ++growths;
            continue;
        }
        if (result == EAGAIN && busyRetries < kMaxBusyRetries)
        {
            ++busyRetries;
            continue;
        }
        if (LMDBTransaction::IsAbortingResult(result))
            ErrorStringMsg("Artifact database write transaction failed with error: %i '%s'", result,
                           mdb_strerror(result));
        return result;
    }
}
