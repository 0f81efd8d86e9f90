// Media upload over HTTP. The service checks the user signature like a sign-in and answers with
// the URL under which the content is served back (content-addressed, so equal files share one).
import { uploadUrl } from './config'
import { CHAT_ERROR } from './constants'
import { chatError } from './errors'

export interface UploadedFile {
  url: string
  uuid: string
  size: number
  contentType: string
}

export interface UploadCredentials {
  appID: number
  userID: string
  userSig: string
}

/** File or Blob with an optional name (browser File objects carry one). */
export type UploadSource = Blob & { name?: string }

export async function uploadFile(
  file: UploadSource,
  creds: UploadCredentials,
  onProgress: (fraction: number) => void,
): Promise<UploadedFile> {
  const url = uploadUrl()
  if (!url) throw chatError(CHAT_ERROR.NETWORK, 'No chat service address is configured (VITE_CHAT_URL).')
  if (!(file instanceof Blob)) throw chatError(CHAT_ERROR.FILE_MISSING, 'No file was given to send.')
  const headers: Record<string, string> = {
    'X-Chat-App-Id': String(creds.appID),
    'X-Chat-User-Id': creds.userID,
    'X-Chat-User-Sig': creds.userSig,
    'X-File-Name': encodeURIComponent(file.name ?? 'file'),
    'Content-Type': file.type || 'application/octet-stream',
  }
  onProgress(0)
  let response: Response
  try {
    response = await fetch(url, { method: 'POST', headers, body: file })
  } catch (err) {
    throw chatError(CHAT_ERROR.NETWORK, `Uploading the file failed: ${String(err)}`)
  }
  let body: { code?: number; message?: string; data?: UploadedFile } = {}
  try {
    body = await response.json()
  } catch {
    /* answered without JSON */
  }
  if (!response.ok || body.code !== 0 || !body.data) {
    throw chatError(body.code || CHAT_ERROR.SERVER, body.message || `Uploading the file failed (HTTP ${response.status}).`)
  }
  onProgress(1)
  return body.data
}
