// Serves one file over HTTP on 127.0.0.1 for the download benchmark; prints the port.
// usage: node file-server.mjs <file>
import { createServer } from 'node:http'
import { createReadStream, statSync } from 'node:fs'

const file = process.argv[2]
const size = statSync(file).size
const server = createServer((req, res) => {
  res.writeHead(200, { 'Content-Length': String(size), 'Content-Type': 'application/octet-stream' })
  createReadStream(file, { highWaterMark: 1 << 20 }).pipe(res)
})
server.listen(0, '127.0.0.1', () => console.log(server.address().port))
