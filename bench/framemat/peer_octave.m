% A frame data file to a MAT file holding framedata, as an Octave user would
% write the converter: the benchmark's Octave peer.
%
%   octave-cli --no-gui --no-history --norc peer_octave.m IN OUT
%
% The whole file is read into memory, its sync words found with strfind, and
% the records taken by README's rules (4-byte steps from the start and from
% the end of each record); each payload becomes a column of its type's class
% (uint8 for other codes), and save -v6 writes the count-by-1 struct array
% uncompressed. Exit status 1 when an argument is missing or IN cannot be read.
args = argv();
if numel(args) ~= 2
  disp('usage: peer_octave.m IN OUT');
  exit(1);
end
fid = fopen(args{1}, 'r');
if fid < 0
  disp(['cannot read ', args{1}]);
  exit(1);
end
raw = fread(fid, Inf, 'uint8=>uint8');
fclose(fid);
n = numel(raw);
classes = {'single', 'double', 'int16', 'int32'};
sizes = [4, 8, 2, 4];
if n >= 4
  cand = strfind(char(raw'), char([170 170 170 170]));
else
  cand = [];
end
count = 0;
cap = max(numel(cand), 1);
startv = cell(cap, 1); frameLen = cell(cap, 1); kinds = cell(cap, 1);
data = cell(cap, 1); endv = cell(cap, 1);
pos = 1;
k = 1;
while true
  while k <= numel(cand) && (cand(k) < pos || mod(cand(k) - pos, 4) ~= 0)
    k = k + 1;
  end
  if k > numel(cand)
    break;
  end
  pos = cand(k);
  if n - pos + 1 < 12
    pos = pos + 4;
    continue;
  end
  flen = double(typecast(raw(pos + 4:pos + 7), 'uint32'));
  code = double(typecast(raw(pos + 8:pos + 11), 'uint32'));
  if flen < 16
    pos = pos + 4;
    continue;
  end
  if code >= 1 && code <= 4
    cls = classes{code};
    esize = sizes(code);
  else
    cls = 'uint8';
    esize = 1;
  end
  m = floor(max(0, min(flen - 16, n - pos + 1 - 12)) / esize);
  bytes = raw(pos + 12:pos + 11 + m * esize);
  if strcmp(cls, 'uint8')
    values = bytes;
  else
    values = typecast(bytes, cls);
  end
  count = count + 1;
  startv{count} = 2863311530;
  frameLen{count} = flen;
  kinds{count} = code;
  data{count} = reshape(values, m, 1);
  if pos + flen - 1 <= n
    endv{count} = double(typecast(raw(pos + flen - 4:pos + flen - 1), 'uint32'));
  else
    endv{count} = NaN;
  end
  pos = pos + flen;
end
framedata = struct('startv', startv(1:count), 'frameLen', frameLen(1:count), ...
                   'type', kinds(1:count), 'data', data(1:count), 'endv', endv(1:count));
framedata = reshape(framedata, count, 1);
save('-v6', args{2}, 'framedata');
