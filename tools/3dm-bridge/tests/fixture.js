'use strict';
// Test fixture maker: writes a copy of a .3dm model whose object table starts with a small mesh
// (a model that other tools have assembled further). Usage: node fixture.js in.3dm out.3dm

const fs = require('fs');
const path = require('path');
const rhino3dm = require(path.join(__dirname, '..', 'node_modules', 'rhino3dm'));

async function main() {
  const [input, output] = process.argv.slice(2);
  const rh = await rhino3dm();
  const source = rh.File3dm.fromByteArray(new Uint8Array(fs.readFileSync(input)));
  const model = new rh.File3dm();
  const mesh = new rh.Mesh();
  mesh.vertices().add(0, 0, 0);
  mesh.vertices().add(1, 0, 0);
  mesh.vertices().add(0, 1, 0);
  mesh.faces().addTriFace(0, 1, 2);
  model.objects().add(mesh, new rh.ObjectAttributes());
  for (let i = 0; i < source.objects().count; i++) {
    const o = source.objects().get(i);
    model.objects().add(o.geometry(), o.attributes());
  }
  fs.writeFileSync(output, model.toByteArray());
}

main().catch((e) => {
  process.stderr.write(`fixture: ${e && e.message ? e.message : e}\n`);
  process.exit(1);
});
