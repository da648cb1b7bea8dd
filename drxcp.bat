REM batch-script to copy the textures...
REM scene-file: /tmp/stream-bench.4ds
copy E:\Games\Dravex\maps\asphalt.bmp asphalt.bmp
copy "E:\Games\Dravex\maps\brick wall.bmp" "brickwall.bmp"
copy "E:\Games\Dravex\maps\roof tiles.bmp" "rooftiles.bmp"
copy E:\Games\Dravex\maps\window.bmp window.bmp
