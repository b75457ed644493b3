// Draws the brand images into public/brand/: an obsidian tile with a blue ring and tail (a "Q"), anti-aliased by
// supersampling. Run by hand after changing the drawing; the images themselves are kept in the repository.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { deflateSync } from "node:zlib";

const outputFolder = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "public", "brand");

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

/** @param {Uint8Array} bytes */
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/** @param {string} type @param {Uint8Array} data */
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "latin1");
  Buffer.from(data).copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}

/** @param {number} size @param {Uint8Array} rgba */
function encodePng(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y += 1) {
    rows[y * (size * 4 + 1)] = 0;
    Buffer.from(rgba.subarray(y * size * 4, (y + 1) * size * 4)).copy(rows, y * (size * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", new Uint8Array(0)),
  ]);
}

/** Colour of one point of the unit square [0,1]², or null outside the tile. @param {number} x @param {number} y */
function shade(x, y) {
  const inset = 0.04;
  const radius = 0.22;
  const qx = Math.max(Math.abs(x - 0.5) - (0.5 - inset - radius), 0);
  const qy = Math.max(Math.abs(y - 0.5) - (0.5 - inset - radius), 0);
  if (Math.hypot(qx, qy) > radius) return null;
  const glass = 0.5 - 0.5 * y;
  let colour = [11 + 16 * glass, 12 + 18 * glass, 15 + 26 * glass];
  const ring = Math.abs(Math.hypot(x - 0.5, y - 0.48) - 0.24);
  const along = (x - 0.6) * 0.7071 + (y - 0.6) * 0.7071;
  const across = Math.abs((x - 0.6) * 0.7071 - (y - 0.6) * 0.7071);
  const tail = along > 0 && along < 0.2 && across < 0.045;
  if (ring < 0.05 || tail) colour = [82 + 40 * glass, 113 + 40 * glass, 255];
  return colour;
}

/** @param {number} size */
function drawTile(size) {
  const samples = 4;
  const rgba = new Uint8Array(size * size * 4);
  for (let py = 0; py < size; py += 1) {
    for (let px = 0; px < size; px += 1) {
      let r = 0, g = 0, b = 0, covered = 0;
      for (let sy = 0; sy < samples; sy += 1) {
        for (let sx = 0; sx < samples; sx += 1) {
          const colour = shade((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size);
          if (colour === null) continue;
          r += colour[0]; g += colour[1]; b += colour[2]; covered += 1;
        }
      }
      const offset = (py * size + px) * 4;
      if (covered > 0) {
        rgba[offset] = Math.round(r / covered);
        rgba[offset + 1] = Math.round(g / covered);
        rgba[offset + 2] = Math.round(b / covered);
      }
      rgba[offset + 3] = Math.round((255 * covered) / (samples * samples));
    }
  }
  return encodePng(size, rgba);
}

const vector = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="100" height="100">
  <defs>
    <linearGradient id="glass" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#1b1e29"/>
      <stop offset="1" stop-color="#0b0c0f"/>
    </linearGradient>
  </defs>
  <rect x="4" y="4" width="92" height="92" rx="22" fill="url(#glass)"/>
  <circle cx="50" cy="48" r="24" fill="none" stroke="#5271ff" stroke-width="10"/>
  <path d="M60 60 L74 74" stroke="#5271ff" stroke-width="9" stroke-linecap="butt"/>
</svg>
`;

mkdirSync(outputFolder, { recursive: true });
writeFileSync(path.join(outputFolder, "qor_zelvar_ext_32.png"), drawTile(32));
writeFileSync(path.join(outputFolder, "qor_zelvar_v1_obsidian_glass.png"), drawTile(96));
writeFileSync(path.join(outputFolder, "qor_zelvar_app_icon_256.png"), drawTile(256));
writeFileSync(path.join(outputFolder, "qor_zelvar_v1_obsidian_glass.svg"), vector);
