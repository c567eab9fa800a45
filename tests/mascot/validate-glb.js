// Checks a GLB with the Khronos glTF validator: exits 1 when it reports any error, printing every issue.
// Usage: node validate-glb.js VALIDATOR_FOLDER FILE.glb
const fs = require('fs');
const path = require('path');

const [folder, file] = process.argv.slice(2);
const validator = require(path.resolve(folder, 'node_modules', 'gltf-validator'));

validator.validateBytes(new Uint8Array(fs.readFileSync(file)), { maxIssues: 0 }).then((report) => {
    const issues = report.issues;
    for (const message of issues.messages)
        console.log(`${['error', 'warning', 'info', 'hint'][message.severity]}: ${message.code} ${message.pointer || ''} ${message.message}`);
    const info = report.info || {};
    console.log(`${issues.numErrors} errors, ${issues.numWarnings} warnings; ${info.totalTriangleCount} triangles, ` +
        `${info.animationCount} animations`);
    process.exit(issues.numErrors === 0 ? 0 : 1);
}, (error) => {
    console.log(`validator failed: ${error}`);
    process.exit(1);
});
